import { render, screen, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { expect, it } from 'vitest';
import { hotFile as hot, lease } from '../../test/records';
import { LeasesView } from './LeasesView';

const leases = [
  lease('api/main.go', 'codex-b', {
    checkout: '/home/dev/api@box.local',
    since: new Date(Date.now() - 120_000).toISOString(),
  }),
  lease('shop/src/Cart.ts', 'Claude-A'),
  lease('shop/src/cart.css', 'gone'),
  lease('README', 'Claude-A'),
];
const states = new Map([
  ['codex-b', 'working'],
  ['Claude-A', 'waiting for you'],
]);

/** The rows that hold files (each table also has a header row for screen readers). */
function fileRows(root: HTMLElement = document.body) {
  return within(root)
    .getAllByRole('row')
    .filter((r) => within(r).queryAllByRole('columnheader').length === 0);
}

function rowsOf(table: HTMLElement) {
  return fileRows(table).map((r) => within(r).getAllByRole('cell').map((c) => c.textContent!.trim()));
}

it('groups held files by repo with holder, checkout, clashes and age', () => {
  render(<LeasesView leases={leases} states={states} hotFiles={[hot('shop/src/Cart.ts', 3), hot('docs/a.md', 1, { sessions: null })]} />);
  expect(screen.getByText('4 held right now across 3 repos')).toBeVisible();
  const tables = screen.getAllByRole('table');
  expect(tables.map((t) => t.getAttribute('aria-label'))).toEqual([
    'Files held in api',
    'Files held in shop',
    'Files held in README',
    'Contested lately, free now',
  ]);
  // The holder's state, which its dot shows by colour, is also there in words.
  expect(rowsOf(tables[0])).toEqual([['main.go', 'codex-b, working', 'api · box', '2m']]);
  expect(rowsOf(tables[1])).toEqual([
    ['src/Cart.ts', 'Claude-A, waiting for you', '', '3 clashes'],
    ['src/cart.css', 'gone, not working', '', ''],
  ]);
  expect(rowsOf(tables[2])).toEqual([['README', 'Claude-A, waiting for you', '', '']]);
  expect(rowsOf(tables[3])).toEqual([['docs/a.md', '0 agents', '', '1 clashes']]);

  expect(within(tables[0]).getByText('api · box')).toHaveAttribute('title', '/home/dev/api@box.local');
  const dots = [...tables[1].querySelectorAll('.dot')].map((d) => d.className);
  expect(dots).toEqual(['dot waiting', 'dot idle']);
  expect(within(tables[1]).getByText('3 clashes')).toHaveClass('pill', 'warn');
});

it('filters paths regardless of case and sessions as typed, keeping the header counts', async () => {
  const user = userEvent.setup();
  render(<LeasesView leases={leases} states={states} hotFiles={[hot('docs/a.md', 2)]} />);
  const filter = screen.getByRole('searchbox', { name: 'Filter files' });
  expect(filter).toHaveAttribute('placeholder', 'Filter by path or agent');

  await user.type(filter, 'CART');
  expect(fileRows().map((r) => r.textContent)).toEqual([
    expect.stringContaining('src/Cart.ts'),
    expect.stringContaining('src/cart.css'),
    expect.stringContaining('docs/a.md'),
  ]);
  expect(screen.getByText('4 held right now across 3 repos')).toBeVisible();

  await user.clear(filter);
  await user.type(filter, 'claude-a');
  // Nothing held matches; the free hot files still show, and there is no note.
  expect(screen.getAllByRole('table')).toHaveLength(1);
  expect(screen.queryByText(/No agent holds a file/)).toBeNull();

  // Escape clears the filter and every held file is back.
  await user.keyboard('{Escape}');
  expect(filter).toHaveValue('');
  expect(screen.getAllByRole('table')).toHaveLength(4);
});

it('walks every row of every table with the arrow keys, Home and End', async () => {
  const user = userEvent.setup();
  render(<LeasesView leases={leases} states={states} hotFiles={[hot('docs/a.md', 2)]} />);
  const rows = fileRows();
  const focused = () => rows.indexOf(document.activeElement as HTMLElement);
  // Each table's first row is a tab stop; the rest are reached by the arrows.
  expect(rows.map((r) => r.tabIndex)).toEqual([0, 0, -1, 0, 0]);

  await user.click(screen.getByRole('searchbox'));
  await user.tab();
  expect(focused()).toBe(0);
  const steps: Array<[string, number]> = [
    ['{ArrowDown}', 1],
    ['{ArrowDown}', 2],
    ['{ArrowUp}', 1],
    ['{End}', 4],
    ['{ArrowDown}', 4],
    ['{Home}', 0],
    ['{ArrowUp}', 0],
  ];
  for (const [key, want] of steps) {
    await user.keyboard(key);
    expect([key, focused()]).toEqual([key, want]);
  }
});

it('says so when nothing is held, still listing contested files', () => {
  render(<LeasesView leases={[]} states={states} hotFiles={[hot('docs/a.md', 2)]} />);
  expect(screen.getByText('0 held right now across 0 repos')).toBeVisible();
  expect(screen.getByText('No agent holds a file right now. Files are held only while an agent is mid-turn.')).toBeVisible();
  expect(screen.getByText('Contested lately, free now')).toBeVisible();
});

it('names each row by what it shows and each column by a header, for a screen reader', () => {
  render(<LeasesView leases={leases} states={states} hotFiles={[hot('shop/src/Cart.ts', 3), hot('docs/a.md', 1)]} />);
  const [api, shop, , free] = screen.getAllByRole('table');
  for (const t of [api, shop, free]) {
    expect(within(t).getAllByRole('columnheader').map((h) => h.textContent)).toHaveLength(4);
  }
  expect(within(api).getAllByRole('columnheader').map((h) => h.textContent)).toEqual([
    'File',
    'Held by',
    'Checkout',
    'Clashes and time held',
  ]);
  expect(fileRows(api).map((r) => r.getAttribute('aria-label'))).toEqual(['main.go, codex-b, working, api · box, 2m']);
  expect(fileRows(shop).map((r) => r.getAttribute('aria-label'))[0]).toBe(
    'src/Cart.ts, Claude-A, waiting for you, 3 clashes',
  );
  expect(fileRows(free)[0].getAttribute('aria-label')).toBe('docs/a.md, 1 agents, 1 clashes');
});
