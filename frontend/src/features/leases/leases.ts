// What the Leases view works out from the board's leases and the report's hot files.

import { repoOf } from '../../lib/format';
import type { FileLease, HotFile } from '../../host/types';

/** Paths match without regard to case; sessions only as typed. */
export function filterLeases(leases: readonly FileLease[], filter: string): FileLease[] {
  if (filter === '') return [...leases];
  const lower = filter.toLowerCase();
  return leases.filter((l) => l.resource.toLowerCase().includes(lower) || l.session.includes(filter));
}

export interface RepoGroup {
  repo: string;
  leases: FileLease[];
}

/** Groups in the order of their first lease; leases keep their order inside a group. */
export function groupByRepo(leases: readonly FileLease[]): RepoGroup[] {
  const groups = new Map<string, RepoGroup>();
  let last: RepoGroup | null = null;
  for (const l of leases) {
    // Leases come sorted by resource, so a repo's leases mostly follow each other.
    const r = l.resource;
    if (last && r.length > last.repo.length && r.charCodeAt(last.repo.length) === 47 && r.startsWith(last.repo)) {
      last.leases.push(l);
      continue;
    }
    const repo = repoOf(r);
    let g = groups.get(repo);
    if (!g) groups.set(repo, (g = { repo, leases: [] }));
    g.leases.push(l);
    last = g;
  }
  return [...groups.values()];
}

export function clashCounts(hot: readonly HotFile[]): Map<string, number> {
  return new Map(hot.map((h) => [h.resource, h.count]));
}

export const FREE_HOT_LIMIT = 8;

/** Contested files that nobody holds now (any lease, filtered or not), most contested first. */
export function freeHotFiles(hot: readonly HotFile[], leases: readonly FileLease[]): HotFile[] {
  if (hot.length === 0) return [];
  const wanted = new Set(hot.map((h) => h.resource));
  const held = new Set<string>();
  for (const l of leases) if (wanted.has(l.resource)) held.add(l.resource);
  return hot.filter((h) => !held.has(h.resource)).slice(0, FREE_HOT_LIMIT);
}
