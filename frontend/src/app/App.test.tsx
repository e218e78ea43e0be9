import { act, render, screen, waitFor, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeHost, snapshot, ZERO } from '../test/fakeHost';
import { agent, report } from '../test/records';
import { setPageVisible } from '../test/visibility';
import type { Agent, Conflicts } from '../host/types';
import { App, statusLine } from './App';

/** Runs `fn` and lets every promise it settles run its reactions and redraw. */
async function settle(fn: () => void) {
  await act(async () => {
    fn();
    await new Promise((r) => setTimeout(r, 0));
  });
}

function tab(name: string) {
  return screen.getByRole('tab', { name: new RegExp(`^${name}`) });
}
function badges(name: string) {
  return [...tab(name).querySelectorAll('.badge')].map((b) => `${b.className}:${b.textContent}`);
}

let lightSystem = false;
const mediaListeners = new Set<() => void>();
beforeEach(() => {
  lightSystem = false;
  mediaListeners.clear();
  vi.stubGlobal('matchMedia', (q: string) => ({
    get matches() {
      return q === '(prefers-color-scheme: light)' && lightSystem;
    },
    addEventListener: (_: string, fn: () => void) => mediaListeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => mediaListeners.delete(fn),
  }));
});

it('before any reply reads "connecting…" with every badge at 0', () => {
  installFakeHost({ Agents: () => new Promise(() => {}), Conflicts: () => new Promise(() => {}), ShareActivity: () => new Promise(() => {}) });
  render(<App />);
  expect(screen.getByText('connecting…')).toBeVisible();
  for (const name of ['Agents', 'Memory', 'Files', 'Conflicts']) expect(badges(name)).toEqual(['badge:0']);
  expect(tab('Agents')).toHaveAttribute('aria-selected', 'true');
  expect(screen.getByRole('navigation', { name: 'Views' })).toBeVisible();
});

it('counts from the board and the report, with alert badges only above 0', async () => {
  installFakeHost({
    Agents: () =>
      snapshot({
        agents: [agent('a', { state: 'waiting for you' }), agent('b', { state: 'working' }), agent('c', { state: 'waiting for you' })],
        files: [{ resource: 'shop/x', session: 'b', checkout: '', since: ZERO }],
        at: new Date(Date.now() - 5000).toISOString(),
      }),
    Conflicts: () => report({ total: 12, blockedNow: [{ t: ZERO, tool: '', session: 'a', outcome: 'deny' }] }),
    ShareActivity: () => false,
  });
  render(<App />);
  await waitFor(() => expect(badges('Conflicts')).toEqual(['badge alert:1', 'badge:12']));
  expect(badges('Agents')).toEqual(['badge alert:2', 'badge:3']);
  expect(badges('Files')).toEqual(['badge:1']);
  expect(badges('Memory')).toEqual(['badge:0']);
  expect(screen.getByText('updated 5s ago')).toBeVisible();
  // The alert badge differs from the count only by its colour; its names say which is which.
  expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual([
    'Agents23 (3, 2 waiting)',
    'Memory0',
    'Files1 (1)',
    'Conflicts112 (12, 1 blocked now)',
  ]);
});

it('shows the signed-out banner and the error banner from the board', async () => {
  const host = installFakeHost({
    Agents: () => snapshot({ agents: null, files: null, signedOut: true }),
    Conflicts: () => report(),
    ShareActivity: () => false,
  });
  render(<App />);
  const banner = await screen.findByText(/^Not connected\. Run/);
  expect(banner).toHaveTextContent('Not connected. Run npx varko-cli connect in a terminal, then reopen Varko.');
  expect(within(banner).getByText('npx varko-cli connect').tagName).toBe('CODE');
  expect(screen.getByText('No agents are active right now.')).toBeVisible();
  expect(screen.queryByRole('alert')).toBeNull();

  act(() => host.emit(snapshot({ error: "Can't reach Varko right now. Showing the last board; retrying." })));
  expect(screen.getByRole('alert')).toHaveTextContent("Can't reach Varko right now. Showing the last board; retrying.");
  expect(screen.queryByText(/^Not connected/)).toBeNull();
});

it('takes pushed boards wholesale and ignores a first reply that arrives after one', async () => {
  const first = deferred();
  const host = installFakeHost({ Agents: () => first.promise, Conflicts: () => report(), ShareActivity: () => false });
  render(<App />);
  act(() => host.emit(snapshot({ agents: [agent('pushed', { state: 'working' })] })));
  first.resolve(snapshot({ agents: [agent('stale', { state: 'working' })] }));
  await act(async () => {
    await first.promise;
  });
  expect(screen.getByText('pushed')).toBeVisible();
  expect(screen.queryByText('stale')).toBeNull();
});

it('fetches the report at start, for every new board and every period, showing only the latest', async () => {
  const replies: Array<ReturnType<typeof deferred<Conflicts>>> = [];
  const host = installFakeHost({
    Agents: () => new Promise(() => {}),
    Conflicts: () => {
      const d = deferred<Conflicts>();
      replies.push(d);
      return d.promise;
    },
    ShareActivity: () => false,
  });
  const user = userEvent.setup();
  render(<App />);
  expect(host.callsOf('Conflicts')).toEqual([[720]]);
  act(() => host.emit(snapshot({ at: '2025-06-01T12:00:00Z' })));
  act(() => host.emit(snapshot({ at: '2025-06-01T12:00:00Z' })));
  act(() => host.emit(snapshot({ at: '2025-06-01T12:00:30Z' })));
  expect(host.callsOf('Conflicts')).toEqual([[720], [720], [720]]);

  await user.click(tab('Conflicts'));
  expect(screen.getByText('Reading the coordination log…')).toBeVisible();
  await settle(() => replies[2].resolve(report({ total: 30 })));
  expect(badges('Conflicts')).toEqual(['badge:30']);
  // An older reply arriving after a newer one is not shown.
  await settle(() => replies[0].resolve(report({ total: 99 })));
  expect(badges('Conflicts')).toEqual(['badge:30']);

  act(() => host.emit(snapshot({ at: '2025-06-01T12:01:00Z' })));
  await user.click(screen.getByRole('button', { name: '24h' }));
  expect(host.callsOf('Conflicts').slice(3)).toEqual([[720], [24]]);
  expect(screen.getByRole('button', { name: '24h' })).toHaveAttribute('aria-pressed', 'true');
  // Nor is a reply for the period that was just left.
  await settle(() => replies[3].resolve(report({ total: 720 })));
  expect(badges('Conflicts')).toEqual(['badge:30']);
  await settle(() => replies[4].resolve(report({ total: 24 })));
  expect(badges('Conflicts')).toEqual(['badge:24']);

  await user.click(screen.getByRole('button', { name: 'All' }));
  expect(host.callsOf('Conflicts').at(-1)).toEqual([0]);
  await user.click(screen.getByRole('button', { name: 'All' }));
  expect(host.callsOf('Conflicts')).toHaveLength(6);

  // The period survives a tab switch.
  await user.click(tab('Agents'));
  await user.click(tab('Conflicts'));
  expect(screen.getByRole('button', { name: 'All' })).toHaveAttribute('aria-pressed', 'true');
});

it('while hidden keeps only the latest board and asks for nothing; shown, draws it before the next frame', async () => {
  const host = installFakeHost({
    Agents: () => snapshot({ agents: [agent('first', { state: 'working' })] }),
    Conflicts: () => report(),
    ShareActivity: () => false,
  });
  render(<App />);
  await screen.findByText('first');
  await settle(() => {});
  const before = host.calls.length;

  act(() => setPageVisible(false));
  host.emit(snapshot({ agents: [agent('second', { state: 'working' })], at: '2025-06-01T12:00:00Z' }));
  host.emit(snapshot({ agents: [agent('third', { state: 'waiting for you' })], at: '2025-06-01T12:00:30Z' }));
  await new Promise((r) => setTimeout(r, 20));
  expect(screen.getByText('first')).toBeVisible();
  expect(screen.queryByText('third')).toBeNull();
  expect(host.calls.slice(before)).toEqual([]);

  // No act(): the page itself must draw within microtasks, before any frame or timer.
  setPageVisible(true);
  for (let i = 0; i < 3; i++) await Promise.resolve();
  expect(screen.getByText('third')).toBeVisible();
  expect(screen.queryByText('first')).toBeNull();
  expect(badges('Agents')).toEqual(['badge alert:1', 'badge:1']);
  await waitFor(() => expect(host.calls.slice(before)).toEqual([{ method: 'Conflicts', args: [720] }]));
});

it('loaded while hidden asks for the board only once shown', async () => {
  setPageVisible(false);
  const host = installFakeHost({
    Agents: () => snapshot({ agents: [agent('only', { state: 'working' })] }),
    Conflicts: () => report(),
    ShareActivity: () => false,
  });
  render(<App />);
  await settle(() => {});
  expect(host.callsOf('Agents')).toEqual([]);
  expect(host.callsOf('Conflicts')).toEqual([]);

  await settle(() => setPageVisible(true));
  expect(screen.getByText('only')).toBeVisible();
  expect(host.callsOf('Agents')).toEqual([[]]);
  expect(host.callsOf('Conflicts')).toEqual([[720]]);
});

it('keeps the previous board when a later Agents or Conflicts call fails', async () => {
  installFakeHost({
    Agents: () => Promise.reject(new Error('RuntimeError: boom')),
    Conflicts: () => Promise.reject(new Error('RuntimeError: boom')),
    ShareActivity: () => false,
  });
  render(<App />);
  await act(() => Promise.resolve());
  expect(screen.getByText('connecting…')).toBeVisible();
});

it('applies and stores the theme, and follows the system while on Auto', async () => {
  localStorage.setItem('varko-theme', 'light');
  installFakeHost({ Agents: () => new Promise(() => {}), Conflicts: () => new Promise(() => {}), ShareActivity: () => new Promise(() => {}) });
  const user = userEvent.setup();
  render(<App />);
  const root = document.documentElement;
  const group = screen.getByRole('group', { name: 'Appearance' });
  expect(within(group).getByRole('button', { name: 'Light' })).toHaveAttribute('aria-pressed', 'true');
  expect(root).toHaveClass('light');

  await user.click(within(group).getByRole('button', { name: 'Dark' }));
  expect(root).not.toHaveClass('light');
  expect(localStorage.getItem('varko-theme')).toBe('dark');
  lightSystem = true;
  act(() => mediaListeners.forEach((fn) => fn()));
  expect(root).not.toHaveClass('light');

  await user.click(within(group).getByRole('button', { name: 'Auto' }));
  expect(root).toHaveClass('light');
  expect(localStorage.getItem('varko-theme')).toBe('system');
  lightSystem = false;
  act(() => mediaListeners.forEach((fn) => fn()));
  expect(root).not.toHaveClass('light');
});

it('treats an unknown stored theme as dark with no button pressed', () => {
  localStorage.setItem('varko-theme', 'sepia');
  lightSystem = true;
  installFakeHost({ Agents: () => new Promise(() => {}), Conflicts: () => new Promise(() => {}), ShareActivity: () => new Promise(() => {}) });
  render(<App />);
  expect(document.documentElement).not.toHaveClass('light');
  const pressed = within(screen.getByRole('group', { name: 'Appearance' }))
    .getAllByRole('button')
    .filter((b) => b.getAttribute('aria-pressed') === 'true');
  expect(pressed).toEqual([]);
});

it.each([
  [null, 'connecting…'],
  [snapshot({ at: ZERO }), 'updated just now'],
  [snapshot({ at: '2025-06-01T11:58:00Z' }), 'updated 2m ago'],
])('statusLine %#', (board, want) => {
  expect(statusLine(board, Date.parse('2025-06-01T12:00:00Z'))).toBe(want);
});

describe('opening the board on one agent', () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => agent(`s${i}`, { state: 'waiting for you' }));
  const host = (agents: Agent[]) =>
    installFakeHost({
      Agents: () => snapshot({ agents }),
      Conflicts: () => report(),
      ShareActivity: () => false,
      LocalActivity: () => [],
      Activity: () => [],
    });
  const row = (session: string) => screen.getByText(session, { selector: '.name' }).closest('button')!;

  afterEach(() => history.replaceState(null, '', '#'));

  it('selects Agents, opens the card and gives it the keyboard', async () => {
    const session = 's2';
    const fake = host(many(3));
    const user = userEvent.setup();
    render(<App />);
    await screen.findByText('s0', { selector: '.name' });
    await user.click(tab('Files'));

    act(() => fake.emitEvent('focus', { session }));
    expect(tab('Agents')).toHaveAttribute('aria-selected', 'true');
    await waitFor(() => expect(row(session)).toHaveFocus());
    expect(row(session)).toHaveAttribute('aria-expanded', 'true');
    expect(screen.queryByText(/has left the board/)).toBeNull();
  });

  it('notes that an agent has left instead, and asking again for one on the board clears the note', async () => {
    const fake = host(many(2));
    render(<App />);
    await screen.findByText('s0', { selector: '.name' });
    act(() => fake.emitEvent('focus', { session: 'gone' }));
    expect(await screen.findByText(/has left the board/)).toHaveTextContent('gone has left the board.');
    expect(screen.queryAllByRole('button', { expanded: true })).toHaveLength(0);

    act(() => fake.emitEvent('focus', { session: 's1' }));
    await waitFor(() => expect(row('s1')).toHaveFocus());
    expect(screen.queryByText(/has left the board/)).toBeNull();
  });

  it('takes the agent from the address (#agent=) once a refreshed board is there', async () => {
    history.replaceState(null, '', '#token=t&agent=s1');
    const first = deferred();
    const fake = installFakeHost({
      Agents: () => first.promise,
      Conflicts: () => report(),
      ShareActivity: () => false,
      LocalActivity: () => [],
      Activity: () => [],
    });
    render(<App />);
    // The host's board before its first refresh (zero time) is not looked in.
    await settle(() => first.resolve(snapshot({ agents: [], at: ZERO })));
    expect(screen.queryByText(/has left the board/)).toBeNull();
    act(() => fake.emit(snapshot({ agents: many(3) })));
    await waitFor(() => expect(row('s1')).toHaveFocus());
  });

  it('looks the agent up in the latest board, even one that came while the page was hidden', async () => {
    const fake = host(many(1));
    render(<App />);
    await screen.findByText('s0', { selector: '.name' });
    act(() => setPageVisible(false));
    fake.emit(snapshot({ agents: many(3), at: '2025-06-01T12:00:30Z' }));

    // The host's event may come before the page hears that it is shown again.
    act(() => fake.emitEvent('focus', { session: 's2' }));
    act(() => setPageVisible(true));
    await waitFor(() => expect(row('s2')).toHaveFocus());
    expect(row('s2')).toHaveAttribute('aria-expanded', 'true');
    expect(screen.queryByText(/has left the board/)).toBeNull();
  });
});

describe('keyboard', () => {
  const board = () =>
    snapshot({ agents: [agent('a', { state: 'working' })], files: [{ resource: 'shop/x', session: 'a', checkout: '', since: ZERO }] });
  beforeEach(() => {
    installFakeHost({
      Agents: () => board(),
      Conflicts: () => report(),
      ShareActivity: () => false,
      Recent: () => [],
      Rules: () => [],
    });
  });
  const selected = () => screen.getByRole('tab', { selected: true });

  it('moves between the views as a tab list: arrows, wrapping, Home and End', async () => {
    const user = userEvent.setup();
    render(<App />);
    await screen.findByText(/^updated /);
    expect(screen.getAllByRole('tab').map((t) => [t.title, t.tabIndex])).toEqual([
      ['Agents (1)', 0],
      ['Memory (2)', -1],
      ['Files (3)', -1],
      ['Conflicts (4)', -1],
    ]);
    expect(screen.getByRole('tabpanel')).toHaveAccessibleName(/^Agents/);

    await user.tab(); // the selected tab is the first stop of the page
    expect(document.activeElement).toBe(tab('Agents'));
    const steps: Array<[string, string]> = [
      ['{ArrowDown}', 'Memory'],
      ['{ArrowRight}', 'Files'],
      ['{ArrowDown}', 'Conflicts'],
      ['{ArrowDown}', 'Agents'],
      ['{ArrowUp}', 'Conflicts'],
      ['{Home}', 'Agents'],
      ['{End}', 'Conflicts'],
      ['{ArrowLeft}', 'Files'],
    ];
    for (const [key, name] of steps) {
      await user.keyboard(key);
      expect([key, selected().id, document.activeElement?.id]).toEqual([key, tab(name).id, tab(name).id]);
    }
    expect(screen.getByRole('heading', { name: 'Files in hand' })).toBeVisible();
    expect(tab('Files').tabIndex).toBe(0);
  });

  it('picks a view with 1 to 4 and goes to its field with "/", but types both into a field', async () => {
    const user = userEvent.setup();
    render(<App />);
    await screen.findByText(/^updated /);

    await user.keyboard('3');
    expect(selected()).toBe(tab('Files'));
    expect(document.activeElement).toBe(tab('Files'));
    await user.keyboard('/');
    const filter = screen.getByRole('searchbox', { name: 'Filter files' });
    expect(filter).toHaveFocus();
    await user.keyboard('4/');
    expect(filter).toHaveValue('4/');
    expect(selected()).toBe(tab('Files'));

    await user.keyboard('{Escape}');
    await user.tab({ shift: true });
    await user.keyboard('{Control>}2{/Control}');
    expect(selected()).toBe(tab('Files'));
    await user.keyboard('2/');
    expect(selected()).toBe(tab('Memory'));
    expect(screen.getByRole('searchbox', { name: 'Search memory' })).toHaveFocus();

    // A view without a field leaves "/" alone.
    await user.keyboard('{Escape}');
    await user.tab({ shift: true });
    await user.keyboard('1/');
    expect(selected()).toBe(tab('Agents'));
    expect(document.activeElement).toBe(tab('Agents'));
  });
});

describe('with a screen reader', () => {
  beforeEach(() => {
    installFakeHost({
      Agents: () => snapshot({ agents: [agent('a', { state: 'working' })] }),
      Conflicts: () => report(),
      ShareActivity: () => false,
      Recent: () => [],
      Rules: () => [],
    });
  });

  it('picks a view with Alt+1 to Alt+4 from anywhere, a text field too, and says so on each tab', async () => {
    const user = userEvent.setup();
    render(<App />);
    await screen.findByText(/^updated /);
    await user.keyboard('{Alt>}3{/Alt}');
    expect(document.activeElement).toBe(tab('Files'));
    await user.keyboard('/');
    expect(screen.getByRole('searchbox', { name: 'Filter files' })).toHaveFocus();
    await user.keyboard('{Alt>}4{/Alt}');
    expect(document.activeElement).toBe(tab('Conflicts'));
    expect(screen.getByRole('tab', { selected: true })).toBe(tab('Conflicts'));
    // Each tab describes itself by its key, not by the tooltip's "(4)"; only the selected
    // tab controls the panel, so WebKitGTK reports one tab selected.
    expect(screen.getAllByRole('tab').map((t) => [t.getAttribute('aria-keyshortcuts'), t.getAttribute('aria-controls')])).toEqual([
      ['Alt+1 1', null],
      ['Alt+2 2', null],
      ['Alt+3 3', null],
      ['Alt+4 4', 'view-panel'],
    ]);
    expect(tab('Files')).toHaveAccessibleDescription('Alt+3 from anywhere');
  });

  it('keeps the focus on a tab whose counts change, on the tab drawn anew', async () => {
    const host = installFakeHost({
      Agents: () => snapshot({ agents: [agent('a', { state: 'working' })] }),
      Conflicts: () => report(),
      ShareActivity: () => false,
    });
    const user = userEvent.setup();
    render(<App />);
    await screen.findByText(/^updated /);
    await user.keyboard('1');
    const before = tab('Agents');
    expect(before).toHaveFocus();
    act(() => host.emit(snapshot({ agents: [agent('a', { state: 'working' }), agent('b', { state: 'waiting for you' })] })));
    expect(tab('Agents')).not.toBe(before);
    expect(tab('Agents')).toHaveAccessibleName(/^Agents \(2, 1 waiting\)/);
    expect(tab('Agents')).toHaveFocus();
  });
});

describe('announcements', () => {
  const region = () => screen.getByRole('status');

  it('says once that an agent started waiting, never for the first board or a refresh that changes nothing', async () => {
    const host = installFakeHost({
      Agents: () => snapshot({ agents: [agent('old', { state: 'waiting for you' })] }),
      Conflicts: () => report(),
      ShareActivity: () => false,
    });
    render(<App />);
    await screen.findByText('old');
    expect(region()).toHaveTextContent('');

    const pending = { ...agent('b', { state: 'waiting for you' }), task: 'Approve: rm -rf dist' };
    act(() => host.emit(snapshot({ agents: [agent('old', { state: 'waiting for you' }), agent('a', { state: 'waiting for you' }), pending] })));
    expect(region()).toHaveTextContent('a is waiting for you. b is waiting for you to approve rm -rf dist.');
    const first = region().firstElementChild;
    // News the user did not ask for: the desktop window says it only while it has the focus.
    expect(first).toHaveAttribute('data-announce', 'focused');

    // The same waiting agents on the next board, also when its refresh failed: nothing new to say.
    act(() => host.emit(snapshot({ agents: [agent('old', { state: 'waiting for you' }), agent('a', { state: 'waiting for you' }), pending] })));
    act(() => host.emit(snapshot({ agents: [agent('a', { state: 'waiting for you' }), pending], error: 'offline' })));
    expect(region().firstElementChild).toBe(first);

    // An agent that stops waiting and then waits again is news again.
    act(() => host.emit(snapshot({ agents: [agent('a', { state: 'working' })] })));
    act(() => host.emit(snapshot({ agents: [agent('a', { state: 'waiting for you' })] })));
    expect(region()).toHaveTextContent(/^a is waiting for you\.$/);
    expect(region().firstElementChild).not.toBe(first);
  });
});
