import { render, screen, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { expect, it, vi } from 'vitest';
import { installFakeHost, ZERO } from '../../test/fakeHost';
import { report } from '../../test/records';
import { ConflictsView } from './ConflictsView';

const minAgo = new Date(Date.now() - 60_000).toISOString();
const noStates = new Map<string, string>();

function stat(caption: string) {
  return screen.getByText(caption).nextElementSibling as HTMLElement;
}

it('waits for the first report', () => {
  render(<ConflictsView report={null} hours={720} setHours={() => {}} states={noStates} />);
  expect(screen.getByText('Reading the coordination log…')).toBeVisible();
  expect(screen.queryByRole('group')).toBeNull();
});

it('shows the empty report', () => {
  render(<ConflictsView report={report()} hours={720} setHours={() => {}} states={noStates} />);
  expect(stat('Blocked now')).toHaveTextContent('0');
  expect(stat('Blocked now')).not.toHaveClass('no');
  expect(stat('Refused · waited · worktree')).toHaveTextContent('0 · 0 · 0');
  expect(stat('Most contested')).toHaveTextContent('—');
  expect(screen.getByText('Not enough clashes to draw yet.')).toBeVisible();
  expect(screen.getByText('No clashes in this window.')).toBeVisible();
  expect(screen.getByText('Nothing in this window.')).toBeVisible();
  expect(screen.queryByText('Blocked right now')).toBeNull();
});

it('picks periods through the time window buttons', async () => {
  const setHours = vi.fn();
  const user = userEvent.setup();
  render(<ConflictsView report={report()} hours={168} setHours={setHours} states={noStates} />);
  const group = screen.getByRole('group', { name: 'Time window' });
  expect(within(group).getAllByRole('button').map((b) => b.textContent)).toEqual(['1h', '24h', '7d', '30d', 'All']);
  expect(within(group).getByRole('button', { name: '7d' })).toHaveAttribute('aria-pressed', 'true');
  await user.click(within(group).getByRole('button', { name: 'All' }));
  await user.click(within(group).getByRole('button', { name: '7d' }));
  expect(setHours.mock.calls).toEqual([[0]]);
});

it('shows numbers, blocked agents with a ready message, hot files and the timeline', async () => {
  const host = installFakeHost({ Send: () => ({}) });
  const user = userEvent.setup();
  render(
    <ConflictsView
      report={report({
        total: 9,
        byOutcome: { deny: 4, waited: 2, busy: 3 },
        blockedNow: [{ t: minAgo, tool: 'Edit', session: 's1', holder: 'h1', resource: 'shop/a.ts', outcome: 'deny' }],
        hotFiles: [
          { resource: 'shop/a.ts', count: 4, last: ZERO, sessions: [] },
          { resource: 'shop/b.ts', count: 2, last: ZERO, sessions: [] },
        ],
        pairs: [{ from: 's1', to: 'h1', count: 4 }],
        recent: [
          { t: minAgo, tool: 'Edit', session: 's1', holder: 'h1', resource: 'shop/a.ts', outcome: 'deny', command: 'x'.repeat(70) },
          { t: minAgo, tool: 'Edit', session: 's2', outcome: 'teleported' },
        ],
      })}
      hours={720}
      setHours={() => {}}
      states={new Map([['h1', 'working']])}
    />,
  );
  expect(stat('Blocked now')).toHaveTextContent('1');
  expect(stat('Blocked now')).toHaveClass('no');
  expect(stat('Clashes stopped')).toHaveTextContent('9');
  expect(stat('Refused · waited · worktree')).toHaveTextContent('4 · 2 · 0');
  expect(stat('Most contested')).toHaveTextContent(/^a\.ts$/);

  const card = screen.getByText("can't edit", { exact: false }).closest('li')!;
  expect(card).toHaveClass('card', 'blocked');
  expect(card.querySelector('p')).toHaveTextContent("Blocked: s1 can't edit shop/a.ts: h1 holds it. 1m ago");
  const field = within(card).getByRole('textbox', { name: 'Message h1' });
  expect(field).toHaveValue(
    's1 is waiting to edit shop/a.ts. Please finish your change to it soon, or stop editing it so they can continue.',
  );
  await user.click(within(card).getByRole('button', { name: 'Send' }));
  expect(host.callsOf('Send')[0][0]).toBe('h1');

  const meters = [...document.querySelectorAll<HTMLElement>('.meter > span')].map((m) => m.style.width);
  expect(meters).toEqual(['100%', '50%']);
  expect(screen.getByRole('img', { name: 'Map of which agents ran into which' })).toBeVisible();

  const entries = within(document.querySelector('.timeline')!).getAllByRole('listitem');
  expect(entries[0]).toHaveTextContent(`1mrefuseds1 on shop/a.ts held by h1 · ${'x'.repeat(60)}`);
  expect(entries[1]).toHaveTextContent('1mteleporteds2');
  expect(within(entries[1]).getByText('teleported')).toHaveClass('pill', 'warn');
});

it('says a blocked event without a file or a holder without a gap, and offers a message only to a holder', () => {
  const cases = [
    { holder: 'h1', resource: 'shop/a.ts', line: "Blocked: s1 can't edit shop/a.ts: h1 holds it. 1m ago", form: true },
    { holder: 'h1', resource: undefined, line: "Blocked: s1 can't edit a file h1 holds. 1m ago", form: true },
    { holder: undefined, resource: 'shop/a.ts', line: "Blocked: s1 can't edit shop/a.ts right now. 1m ago", form: false },
    { holder: undefined, resource: undefined, line: "Blocked: s1 can't edit right now. 1m ago", form: false },
  ];
  for (const c of cases) {
    const { unmount } = render(
      <ConflictsView
        report={report({ blockedNow: [{ t: minAgo, tool: 'Edit', session: 's1', holder: c.holder, resource: c.resource, outcome: 'deny' }] })}
        hours={720}
        setHours={() => {}}
        states={new Map()}
      />,
    );
    const card = screen.getByText("can't edit", { exact: false }).closest('li')!;
    expect(card.querySelector('p')).toHaveTextContent(c.line);
    expect(within(card).queryByRole('textbox') !== null).toBe(c.form);
    if (c.form && !c.resource) {
      expect(within(card).getByRole('textbox')).toHaveValue(
        's1 is waiting to edit. Please finish your change soon, or stop editing so they can continue.',
      );
    }
    unmount();
  }
});

it('draws the clash map with node classes, tooltips and short labels', () => {
  render(
    <ConflictsView
      report={report({ pairs: [{ from: 'claude-code:x1', to: 'h1', count: 2 }] })}
      hours={720}
      setHours={() => {}}
      states={new Map([['h1', 'waiting for you']])}
    />,
  );
  const map = screen.getByRole('img', { name: 'Map of which agents ran into which' });
  expect(map.getAttribute('viewBox')).toBe('0 0 380 300');
  const nodes = [...map.querySelectorAll('circle')].map((c) => [c.getAttribute('class'), c.textContent]);
  expect(nodes).toEqual([
    ['map-node idle', 'claude-code:x1'],
    ['map-node waiting', 'h1'],
  ]);
  expect([...map.querySelectorAll('text')].map((t) => t.textContent)).toEqual(['cc:x1', 'h1']);
  const edge = map.querySelector('path.map-edge')!;
  expect(edge.getAttribute('stroke-width')).toBe('6');
  expect(edge.getAttribute('marker-end')).toBe('url(#mh)');
  expect(edge.textContent).toBe('claude-code:x1 ran into h1 2×');
  // What the picture shows by colour and line width, in words for a screen reader.
  const words = screen.getByRole('list', { name: 'Who ran into whom' });
  expect(within(words).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
    'claude-code:x1 ran into h1 2×',
    'claude-code:x1: not working',
    'h1: waiting for you',
  ]);
});
