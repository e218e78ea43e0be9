// What the Conflicts view works out from a report.

import { pathInRepo } from '../../lib/format';
import type { Conflicts, CoordinationEvent, HotFile } from '../../host/types';

export const PERIODS: ReadonlyArray<{ hours: number; label: string }> = [
  { hours: 1, label: '1h' },
  { hours: 24, label: '24h' },
  { hours: 168, label: '7d' },
  { hours: 720, label: '30d' },
  { hours: 0, label: 'All' },
];

/** "refused · waited · worktree" counts, e.g. "3 · 0 · 1". */
export function outcomeTriple(byOutcome: Conflicts['byOutcome'] | null | undefined): string {
  const count = (k: string) => byOutcome?.[k] ?? 0;
  return [count('deny'), count('waited'), count('warn')].join(' · ');
}

export function mostContested(hot: readonly HotFile[]): string {
  return hot.length ? pathInRepo(hot[0].resource) : '—';
}

export const HOT_LIMIT = 8;

/** Each listed hot file with its meter fill in percent of the first one's count. */
export function hotMeters(hot: readonly HotFile[]): Array<{ file: HotFile; percent: number }> {
  const top = hot[0]?.count ?? 0;
  return hot.slice(0, HOT_LIMIT).map((file) => ({ file, percent: top > 0 ? (file.count / top) * 100 : 0 }));
}

export const TIMELINE_LIMIT = 40;
export const COMMAND_CHARS = 60;

/**
 * The message offered to the holder of a file that blocks `e.session`; an event that
 * names no file leaves the file's words out.
 */
export function blockedPreset(e: Pick<CoordinationEvent, 'session' | 'resource'>): string {
  if (!e.resource) {
    return `${e.session} is waiting to edit. Please finish your change soon, or stop editing so they can continue.`;
  }
  return `${e.session} is waiting to edit ${e.resource}. Please finish your change to it soon, or stop editing it so they can continue.`;
}

/** First `COMMAND_CHARS` characters (code points, so no pair is cut in half). */
export function shortCommand(command: string): string {
  return Array.from(command).slice(0, COMMAND_CHARS).join('');
}
