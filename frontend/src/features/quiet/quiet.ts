// The choices the desktop program keeps: a pause, muted repositories and start at login.
// The frame reads them once and follows the host's `quiet` events; the views only
// read `state` and call the actions.

import { useEffect, useState } from 'preact/hooks';
import { notifier, onQuiet, type PauseLength } from '../../host/bridge';
import type { QuietState } from '../../host/types';

export interface Quiet {
  /** null until known, and for good on a host that keeps no such choices (varko-web). */
  state: QuietState | null;
  pause(length: PauseLength): void;
  resume(): void;
  mute(repo: string, muted: boolean): void;
  /** Rejects with the host's error, which changed nothing. */
  setStartAtLogin(on: boolean): Promise<void>;
}

export function isMuted(state: QuietState | null, repo: string): boolean {
  return !!repo && !!state && state.muted.includes(repo);
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

function dayNumber(d: Date): number {
  return Math.round(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 86_400_000);
}

/** "until 14:05", "until tomorrow 08:00", "until 2026-12-20 08:00" (local time) or "until resumed". */
export function pauseText(state: QuietState, now: Date = new Date()): string {
  if (!state.paused) return '';
  const end = state.until ? new Date(state.until) : null;
  if (!end || Number.isNaN(end.getTime())) return 'until resumed';
  const clock = `${two(end.getHours())}:${two(end.getMinutes())}`;
  const days = dayNumber(end) - dayNumber(now);
  if (days === 0) return `until ${clock}`;
  if (days === 1) return `until tomorrow ${clock}`;
  return `until ${end.getFullYear()}-${two(end.getMonth() + 1)}-${two(end.getDate())} ${clock}`;
}

export function useQuiet(): Quiet {
  const [state, setState] = useState<QuietState | null>(null);
  useEffect(() => {
    let pushed = false;
    const stop = onQuiet((s) => {
      pushed = true;
      setState(s);
    });
    notifier.quiet().then(
      (s) => pushed || setState(s),
      () => {}, // no notification choices on this host: the controls stay hidden
    );
    return stop;
  }, []);
  const apply = (p: Promise<QuietState>) => p.then(setState, () => {});
  return {
    state,
    pause: (length) => apply(notifier.pause(length)),
    resume: () => apply(notifier.resume()),
    mute: (repo, muted) => apply(notifier.mute(repo, muted)),
    setStartAtLogin: (on) => notifier.setStartAtLogin(on).then(setState),
  };
}
