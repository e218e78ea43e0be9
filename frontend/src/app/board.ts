// Everything the frame derives from one board, worked out in one place
// whenever a new board arrives.

import { repoOf } from '../lib/format';
import type { Agent, FileLease, Snapshot } from '../host/types';

export interface BoardView {
  agents: Agent[];
  leases: FileLease[];
  /** session → state */
  states: ReadonlyMap<string, string>;
  waiting: number;
}

export function deriveBoard(board: Snapshot | null): BoardView {
  const agents = board?.agents ?? [];
  const leases = board?.files ?? [];
  const states = new Map<string, string>();
  let waiting = 0;
  for (const a of agents) {
    states.set(a.session, a.state);
    if (a.state === 'waiting for you') waiting++;
  }
  return { agents, leases, states, waiting };
}

/** Distinct non-empty repos of agents and leases, in UTF-16 code-unit order. */
export function reposOf({ agents, leases }: Pick<BoardView, 'agents' | 'leases'>): string[] {
  const repos = new Set<string>();
  for (const a of agents) if (a.repo) repos.add(a.repo);
  for (const l of leases) {
    const r = repoOf(l.resource);
    if (r) repos.add(r);
  }
  // The default sort compares UTF-16 code units, which is the order wanted.
  return [...repos].sort();
}

/**
 * The agents waiting for the user now whose session was not among `before`, the
 * sessions that waited on the previous board; none when there was no previous board.
 */
export function newlyWaiting(before: ReadonlySet<string> | null, agents: readonly Agent[]): Agent[] {
  if (!before) return [];
  return agents.filter((a) => a.state === 'waiting for you' && !before.has(a.session));
}
