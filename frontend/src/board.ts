// Everything the frame derives from one board, worked out in one place
// whenever a new board arrives.

import { repoOf } from './format';
import type { Agent, FileLease, Snapshot } from './types';

export interface BoardView {
  agents: Agent[];
  leases: FileLease[];
  /** session → state */
  states: ReadonlyMap<string, string>;
  waiting: number;
  /** Distinct non-empty repos of agents and leases, in UTF-16 code-unit order. */
  repos: string[];
}

export function deriveBoard(board: Snapshot | null): BoardView {
  const agents = board?.agents ?? [];
  const leases = board?.files ?? [];
  const states = new Map<string, string>();
  let waiting = 0;
  const repoSet = new Set<string>();
  for (const a of agents) {
    states.set(a.session, a.state);
    if (a.state === 'waiting for you') waiting++;
    if (a.repo) repoSet.add(a.repo);
  }
  for (const l of leases) {
    const r = repoOf(l.resource);
    if (r) repoSet.add(r);
  }
  // The default sort compares UTF-16 code units, which is the order wanted.
  const repos = [...repoSet].sort();
  return { agents, leases, states, waiting, repos };
}
