// Records for the page's tests, each with plain defaults that a test overrides in part.

import type { Agent, Conflicts, FileLease, HotFile, Snapshot } from '../host/types';

export const ZERO = '0001-01-01T00:00:00Z';

export function snapshot(part: Partial<Snapshot> = {}): Snapshot {
  return { agents: [], files: [], at: new Date().toISOString(), ...part };
}

/** A working agent in the repo "shop", with no task and no files. */
export function agent(session: string, part: Partial<Agent> = {}): Agent {
  return { session, state: 'working', repo: 'shop', task: '', files: [], since: ZERO, ...part };
}

/** An empty conflicts report. */
export function report(part: Partial<Conflicts> = {}): Conflicts {
  return { since: ZERO, total: 0, byOutcome: {}, blockedNow: [], hotFiles: [], pairs: [], recent: [], ...part };
}

/** A lease of `resource` held in the main checkout. */
export function lease(resource: string, session = 's1', part: Partial<FileLease> = {}): FileLease {
  return { resource, session, checkout: '', since: ZERO, ...part };
}

/** A contested file, last touched by session "a". */
export function hotFile(resource: string, count = 1, part: Partial<HotFile> = {}): HotFile {
  return { resource, count, last: ZERO, sessions: ['a'], ...part };
}
