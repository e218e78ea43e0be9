// The records the host sends to the page, as JSON. Times are RFC 3339 text;
// a time beginning "0001" is the zero time and means "no time". Lists may
// arrive as null, which the page reads as empty.

export type Time = string;

export interface Agent {
  session: string;
  state: string;
  repo: string;
  task: string;
  files: string[] | null;
  since: Time;
}

export interface FileLease {
  resource: string;
  session: string;
  checkout: string;
  since: Time;
}

export interface Snapshot {
  agents: Agent[] | null;
  files: FileLease[] | null;
  error?: string;
  signedOut?: boolean;
  at: Time;
}

export interface CoordinationEvent {
  t: Time;
  tool: string;
  session: string;
  holder?: string;
  resource?: string;
  outcome: string;
  command?: string;
}

export interface HotFile {
  resource: string;
  count: number;
  last: Time;
  sessions: string[] | null;
}

export interface Pair {
  from: string;
  to: string;
  count: number;
}

export interface Conflicts {
  since: Time;
  total: number;
  byOutcome: Record<string, number>;
  blockedNow: CoordinationEvent[];
  hotFiles: HotFile[];
  pairs: Pair[];
  recent: CoordinationEvent[];
}

export interface LocalActivityLine {
  kind: string;
  tool?: string;
  session: string;
  t: Time;
}

export interface ActivityLine {
  kind: string;
  text: string;
  t: Time;
}

export interface Memory {
  id: string;
  content: string;
  memory_type: string;
  created_at: Time;
  similarity?: number;
}

/** The notification choices: `until` is "" while not paused or paused until resumed. */
export interface QuietState {
  paused: boolean;
  until: Time;
  muted: string[];
  /** Absent where the host cannot start at login (varko-web). */
  startAtLogin?: boolean;
}

/** The `focus` event: show this agent. */
export interface Focus {
  session: string;
}

/** How the board stands with the service; `since` is when that began, "" when not known. */
export interface Connection {
  state: 'fresh' | 'offline' | 'keyRefused' | 'signedOut';
  since: Time;
}

/**
 * What the page needs to come back as it was after a rest: opaque to the host, which keeps
 * the latest and gives it back (see lib/pageState.ts for its parts).
 */
export interface PageState {
  [part: string]: unknown;
}

/**
 * The contract's types by the names the host gives them: an event's payload type in the
 * host's table of events, and the name of the host's JSON fixture of each type (see
 * contract.test.ts).
 */
export interface Named {
  Snapshot: Snapshot;
  'Agent[]': Agent[];
  Conflicts: Conflicts;
  'LocalActivityLine[]': LocalActivityLine[];
  'ActivityLine[]': ActivityLine[];
  'Memory[]': Memory[];
  QuietState: QuietState;
  Connection: Connection;
  Focus: Focus;
  PageState: PageState;
}

export type Theme = string; // "system" | "light" | "dark", or whatever was stored
export type Tab = 'agents' | 'memory' | 'files' | 'conflicts';
