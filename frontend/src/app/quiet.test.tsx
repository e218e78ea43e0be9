import { act, render, screen, waitFor, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { App } from './App';
import { hostError, installFakeHost, snapshot, ZERO, type FakeHost } from '../test/fakeHost';
import { agent as anAgent, report as emptyReport } from '../test/records';
import type { Agent, QuietState } from '../host/types';
import { pauseText } from '../features/quiet/quiet';

const agent = (session: string, repo: string): Agent =>
  anAgent(session, { repo, state: 'waiting for you', task: 'fix the cart' });

const report = emptyReport();

beforeEach(() => {
  vi.stubGlobal('matchMedia', () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
});
afterEach(() => {
  history.replaceState(null, '', '#');
});

let autostartRefuses = false;

/** A host that keeps notification choices the way the desktop program does. */
function desktopHost(agents: Agent[], files = snapshot().files): { host: FakeHost; state: QuietState } {
  const state: QuietState = { paused: false, until: '', muted: [], startAtLogin: false };
  const copy = () => ({ ...state, muted: [...state.muted] });
  const host = installFakeHost({
    Agents: () => snapshot({ agents, files }),
    Conflicts: () => report,
    ShareActivity: () => false,
    LocalActivity: () => [],
    Activity: () => [],
    'Notifier.Quiet': copy,
    'Notifier.Pause': (length: string) => {
      state.paused = true;
      state.until = length === 'resumed' ? '' : '2030-01-02T08:00:00Z';
      return copy();
    },
    'Notifier.Resume': () => {
      state.paused = false;
      state.until = '';
      return copy();
    },
    'Notifier.Mute': (repo: string, on: boolean) => {
      state.muted = on ? [...state.muted, repo].sort() : state.muted.filter((r) => r !== repo);
      return copy();
    },
    'Notifier.SetStartAtLogin': (on: boolean) => {
      if (autostartRefuses) hostError("can't make the autostart folder /home/u/.config/autostart: Not a directory");
      state.startAtLogin = on;
      return copy();
    },
  });
  return { host, state };
}

it('says when a pause ends in local time', () => {
  const now = new Date(2026, 11, 15, 13, 5);
  const at = (d: Date) => d.toISOString();
  const cases: Array<[QuietState, string]> = [
    [{ paused: false, until: '', muted: [] }, ''],
    [{ paused: true, until: '', muted: [] }, 'until resumed'],
    [{ paused: true, until: at(new Date(2026, 11, 15, 14, 5)), muted: [] }, 'until 14:05'],
    [{ paused: true, until: at(new Date(2026, 11, 16, 8, 0)), muted: [] }, 'until tomorrow 08:00'],
    [{ paused: true, until: at(new Date(2026, 11, 20, 8, 0)), muted: [] }, 'until 2026-12-20 08:00'],
  ];
  for (const [state, want] of cases) expect(pauseText(state, now)).toBe(want);
});

it('pauses and resumes notifications from the frame, and follows changes the host pushes', async () => {
  const { host } = desktopHost([agent('a', 'shop')]);
  const user = userEvent.setup();
  render(<App />);
  const group = await screen.findByRole('group', { name: 'Notifications' });

  await user.click(within(group).getByRole('button', { name: 'Pause notifications' }));
  await user.click(screen.getByRole('button', { name: 'Until resumed' }));
  expect(host.callsOf('Notifier.Pause')).toEqual([['resumed']]);
  await waitFor(() => expect(screen.getByText('Notifications paused until resumed')).toBeVisible());
  // The board goes on as before while paused.
  expect(screen.getByText('a')).toBeVisible();

  await user.click(screen.getByRole('button', { name: 'Resume' }));
  expect(host.callsOf('Notifier.Resume')).toEqual([[]]);
  await screen.findByRole('button', { name: 'Pause notifications' });

  // A pause chosen in the status-bar menu, and its end, arrive as events.
  act(() => host.emitEvent('quiet', { paused: true, until: '', muted: [] }));
  expect(screen.getByText('Notifications paused until resumed')).toBeVisible();
  act(() => host.emitEvent('quiet', { paused: false, until: '', muted: [] }));
  expect(screen.getByRole('button', { name: 'Pause notifications' })).toBeVisible();
});

it('switches start at login, shows what the host answered and says why it could not', async () => {
  const { host } = desktopHost([agent('a', 'shop')]);
  const user = userEvent.setup();
  render(<App />);
  const sw = await screen.findByRole('switch', { name: 'Start at login' });
  expect(sw).not.toBeChecked();
  await user.click(sw);
  expect(host.callsOf('Notifier.SetStartAtLogin')).toEqual([[true]]);
  await waitFor(() => expect(sw).toBeChecked());

  autostartRefuses = true;
  await user.click(sw);
  expect(await screen.findByRole('alert')).toHaveTextContent(
    "Couldn’t change start at login: RuntimeError: can't make the autostart folder /home/u/.config/autostart: Not a directory",
  );
  expect(sw).toBeChecked();
  autostartRefuses = false;

  // The status-bar menu's item changes it too; the host says so with a `quiet` event.
  act(() => host.emitEvent('quiet', { paused: false, until: '', muted: [], startAtLogin: false }));
  expect(sw).not.toBeChecked();
});

it('mutes a repository from an agent card and unmutes it from the Files view', async () => {
  const files = [{ resource: 'shop/cart.go', session: 'a', checkout: '', since: ZERO }];
  const { host } = desktopHost([agent('a', 'shop'), agent('b', 'docs')], files);
  const user = userEvent.setup();
  render(<App />);
  await user.click(await screen.findByRole('button', { name: /^a\b/ }));
  await user.click(screen.getByRole('button', { name: 'Mute shop' }));
  expect(host.callsOf('Notifier.Mute')).toEqual([['shop', true]]);
  // Muted is shown on the card itself, also once it is closed, and only for that repository.
  await user.click(screen.getByRole('button', { name: /^a\b/ }));
  const cardOf = (name: string) => screen.getByText(name, { selector: '.name' }).closest('li')!;
  await waitFor(() => expect(within(cardOf('a')).getByText('muted')).toBeVisible());
  expect(within(cardOf('b')).queryByText('muted')).toBeNull();

  await user.click(screen.getByRole('tab', { name: /^Files/ }));
  const head = screen.getByRole('heading', { name: 'shop' }).parentElement!;
  expect(within(head).getByText('muted')).toBeVisible();
  await user.click(within(head).getByRole('button', { name: 'Unmute shop' }));
  expect(host.callsOf('Notifier.Mute')).toEqual([['shop', true], ['shop', false]]);
  await waitFor(() => expect(within(head).getByRole('button', { name: 'Mute shop' })).toBeVisible());
});

it('keeps the focus on the control that replaces the one pressed: Resume, Pause notifications, Unmute', async () => {
  const files = [{ resource: 'shop/cart.go', session: 'a', checkout: '', since: ZERO }];
  desktopHost([agent('a', 'shop')], files);
  const user = userEvent.setup();
  render(<App />);
  const pause = await screen.findByRole('button', { name: 'Pause notifications' });
  await user.click(pause);
  await user.keyboard('{Tab}{Enter}'); // For 1 hour
  await waitFor(() => expect(screen.getByRole('button', { name: 'Resume' })).toHaveFocus());
  const resume = screen.getByRole('button', { name: 'Resume' });
  await user.keyboard('{Enter}');
  await waitFor(() => expect(screen.getByRole('button', { name: 'Pause notifications' })).toHaveFocus());
  // Each is a node of its own, never the other one renamed (a reader is told of neither).
  expect([pause.isConnected, resume.isConnected]).toEqual([false, false]);

  await user.click(screen.getByRole('button', { name: /^a\b/ }));
  const mute = screen.getByRole('button', { name: 'Mute shop' });
  mute.focus();
  await user.keyboard('{Enter}');
  // A new button for the new name, so a screen reader hears it; the focus went with it.
  await waitFor(() => expect(screen.getByRole('button', { name: 'Unmute shop' })).toHaveFocus());
  expect(mute.isConnected).toBe(false);
});

it('shows no pause or mute controls on a host without notifications', async () => {
  installFakeHost({ Agents: () => snapshot({ agents: [agent('a', 'shop')] }), Conflicts: () => report, ShareActivity: () => false });
  const user = userEvent.setup();
  render(<App />);
  await user.click(await screen.findByRole('button', { name: /^a\b/ }));
  expect(screen.queryByRole('group', { name: 'Notifications' })).toBeNull();
  expect(screen.queryByRole('switch', { name: 'Start at login' })).toBeNull();
  expect(screen.queryByRole('button', { name: 'Mute shop' })).toBeNull();
});
