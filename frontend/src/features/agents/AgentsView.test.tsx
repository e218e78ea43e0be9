import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, it, vi } from 'vitest';
import { hostError, installFakeHost, ZERO } from '../../test/fakeHost';
import { agent } from '../../test/records';
import { setPageVisible } from '../../test/visibility';
import { AgentsView } from './AgentsView';

afterEach(() => {
  vi.useRealTimers();
});

it('shows the header counts, state lines and the approval strip instead of the task', () => {
  installFakeHost();
  render(
    <AgentsView
      agents={[
        agent('w1', { state: 'waiting for you', task: 'Approve: rm -rf build', files: ['shop/a'] }),
        agent('w2', { state: 'working', task: 'Approve: rm -rf build' }),
        agent('m1', { state: '', repo: '' }),
      ]}
    />,
  );
  expect(screen.getByText('1 working · 1 waiting for you · 1 other')).toBeVisible();
  expect(screen.getByText('no status (MCP tools only)')).toBeVisible();

  const strip = screen.getByRole('group', { name: 'Waiting to approve rm -rf build' });
  expect(within(strip).getByText('rm -rf build').tagName).toBe('CODE');
  expect(within(strip).getByText('Approve or deny on your phone, or in the terminal running it.')).toBeVisible();
  // Only the working agent shows the same text as an ordinary task.
  expect(screen.getAllByText('Approve: rm -rf build')).toHaveLength(1);
  expect(screen.getAllByRole('group')).toHaveLength(1);
});

it('says so when no agent is active', () => {
  installFakeHost();
  render(<AgentsView agents={[]} />);
  expect(screen.getByText('No agents are active right now.')).toBeVisible();
  expect(screen.getByText('0 working · 0 waiting for you · 0 other')).toBeVisible();
});

it('expands one card at a time and polls only its feeds, every 3 seconds', async () => {
  vi.useFakeTimers();
  const host = installFakeHost({ LocalActivity: () => null, Activity: () => null });
  render(<AgentsView agents={[agent('a', { files: ['shop/x.ts'] }), agent('b')]} />);
  const rowA = screen.getByRole('button', { name: /^a/ });
  const rowB = screen.getByRole('button', { name: /^b/ });
  expect(rowA).toHaveAttribute('aria-expanded', 'false');

  fireEvent.click(rowA);
  expect(rowA).toHaveAttribute('aria-expanded', 'true');
  expect(screen.getByText('shop/x.ts')).toBeVisible();
  await act(async () => {
    await vi.advanceTimersByTimeAsync(6000);
  });
  expect(host.callsOf('LocalActivity')).toEqual([['a'], ['a'], ['a']]);
  expect(host.callsOf('Activity')).toEqual([['a'], ['a'], ['a']]);

  host.calls.length = 0;
  fireEvent.click(rowB);
  expect(rowA).toHaveAttribute('aria-expanded', 'false');
  expect(screen.queryByText('shop/x.ts')).toBeNull();
  await act(async () => {
    await vi.advanceTimersByTimeAsync(3000);
  });
  expect(host.callsOf('LocalActivity')).toEqual([['b'], ['b']]);

  fireEvent.click(rowB);
  host.calls.length = 0;
  await act(async () => {
    await vi.advanceTimersByTimeAsync(9000);
  });
  expect(host.calls).toEqual([]);
});

it('polls no feed while the page is hidden and asks at once when it shows again', async () => {
  vi.useFakeTimers();
  const host = installFakeHost({ LocalActivity: () => null, Activity: () => null });
  render(<AgentsView agents={[agent('a')]} />);
  fireEvent.click(screen.getByRole('button', { name: /^a/ }));
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  host.calls.length = 0;

  act(() => setPageVisible(false));
  await act(async () => {
    await vi.advanceTimersByTimeAsync(60_000);
  });
  expect(host.calls).toEqual([]);

  act(() => setPageVisible(true));
  expect(host.callsOf('LocalActivity')).toEqual([['a']]);
  expect(host.callsOf('Activity')).toEqual([['a']]);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(3000);
  });
  expect(host.callsOf('LocalActivity')).toEqual([['a'], ['a']]);
});

it('reopens the card of an agent that left the board and came back', () => {
  installFakeHost({ LocalActivity: () => [], Activity: () => [] });
  const { rerender } = render(<AgentsView agents={[agent('a')]} />);
  fireEvent.click(screen.getByRole('button', { name: /^a/ }));
  rerender(<AgentsView agents={[]} />);
  rerender(<AgentsView agents={[agent('a')]} />);
  expect(screen.getByRole('button', { name: /^a/ })).toHaveAttribute('aria-expanded', 'true');
});

it('shows both feeds: labelled lines, kept line breaks, and failures in place of a feed', async () => {
  installFakeHost({
    LocalActivity: () => [
      { kind: 'tool', tool: 'edit', session: 'a', t: new Date(Date.now() - 120_000).toISOString() },
      { kind: 'turn-start', session: 'a', t: ZERO },
    ],
    Activity: () => hostError('Varko returned 502'),
  });
  render(<AgentsView agents={[agent('a')]} />);
  fireEvent.click(screen.getByRole('button', { name: /^a/ }));
  const local = await screen.findByLabelText('Activity on this computer');
  expect(local).toHaveTextContent('› 2m · Requested an edit');
  expect(local).toHaveTextContent('› · Started a turn');
  expect(await screen.findByText("Couldn’t load shared activity: RuntimeError: Varko returned 502")).toBeVisible();
  expect(screen.getByRole('textbox', { name: 'Message a' })).toBeVisible();
});

it('shows shared steps as lines and messages as paragraphs that keep their breaks', async () => {
  installFakeHost({
    LocalActivity: () => [],
    Activity: () => [
      { kind: 'step', text: 'Read a.ts', t: ZERO },
      { kind: 'message', text: 'line one\n  line two', t: ZERO },
    ],
  });
  render(<AgentsView agents={[agent('a')]} />);
  fireEvent.click(screen.getByRole('button', { name: /^a/ }));
  await waitFor(() => expect(screen.getByText('› Read a.ts')).toBeVisible());
  const msg = screen.getByText(/line one/);
  expect(msg.tagName).toBe('P');
  expect(msg).toHaveClass('msg');
  expect(msg.textContent).toBe('line one\n  line two');
  expect(screen.getByText(/No local activity recorded yet\./)).toBeVisible();
});

it('renders service text as text, never as markup', () => {
  installFakeHost();
  render(<AgentsView agents={[agent('<img src=x onerror=alert(1)>', { task: '<b>bold</b>' })]} />);
  expect(screen.getByText('<b>bold</b>')).toBeVisible();
  expect(document.querySelector('img, b')).toBeNull();
});

it('walks the cards with the arrow keys and closes the open card with Escape', async () => {
  installFakeHost({ LocalActivity: () => [], Activity: () => [] });
  const user = userEvent.setup();
  render(<AgentsView agents={[agent('a'), agent('b'), agent('c')]} />);
  const rows = ['a', 'b', 'c'].map((n) => screen.getByRole('button', { name: new RegExp(`^${n}`) }));
  const focused = () => rows.indexOf(document.activeElement as HTMLElement);

  await user.tab();
  const steps: Array<[string, number]> = [
    ['{ArrowDown}', 1],
    ['{ArrowDown}', 2],
    ['{ArrowDown}', 2],
    ['{Home}', 0],
    ['{ArrowUp}', 0],
    ['{End}', 2],
    ['{ArrowUp}', 1],
  ];
  for (const [key, want] of steps) {
    await user.keyboard(key);
    expect([key, focused()]).toEqual([key, want]);
  }

  // Open b, go down into its message field, and Escape: b closes and its row has the focus.
  await user.keyboard('{Enter}');
  expect(rows[1]).toHaveAttribute('aria-expanded', 'true');
  await user.click(screen.getByRole('textbox', { name: 'Message b' }));
  await user.keyboard('{Escape}');
  expect(rows[1]).toHaveAttribute('aria-expanded', 'false');
  expect(rows[1]).toHaveFocus();
  expect(screen.queryByRole('textbox')).toBeNull();
});
