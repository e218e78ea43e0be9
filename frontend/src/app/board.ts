// Everything the frame derives from one board, worked out in one place
// whenever a new board arrives.

import { WAITING, repoOf } from '../lib/format';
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
    if (a.state === WAITING) waiting++;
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
 * What to announce of the agents the host said began waiting: those of `news` that still
 * wait on `board` (the host's latest), each once, in the order the news came.
 */
export function stillWaiting(news: readonly Agent[], board: Snapshot | null): Agent[] {
  const now = new Map((board?.agents ?? []).filter((a) => a.state === WAITING).map((a) => [a.session, a]));
  const out: Agent[] = [];
  const said = new Set<string>();
  for (const a of news) {
    const current = now.get(a.session);
    if (!current || said.has(a.session)) continue;
    said.add(a.session);
    out.push(current);
  }
  return out;
}
