// What the page may ask of the host's Board: each operation's name, its arguments
// (names and types) and its result type, in one table. The typed functions in
// bridge.ts (`board.conflicts(hours)`) are made from it, so `tsc` rejects an unknown
// operation or a wrong argument; operations.test.ts checks it against the host's own
// list, so the two cannot drift apart.

import type { ActivityLine, Conflicts, LocalActivityLine, Memory, QuietState, Snapshot } from './types';

/** The host's names are this prefix and the operation's name. */
export const BOARD_PREFIX = 'main.Board.';
/** The notification choices' operations, which only the desktop program offers. */
export const NOTIFIER_PREFIX = 'main.Notifier.';

/** An argument's JSON kind, as the host checks it. */
export type Kind = 'integer' | 'string' | 'boolean';

type KindOf<T> = T extends number ? 'integer' : T extends string ? 'string' : T extends boolean ? 'boolean' : never;
type KindsOf<A extends unknown[]> = { [I in keyof A]: KindOf<A[I]> };

/** The reply of an operation whose only outcome is success or an error. */
export type Done = Record<string, never>;

export interface Operation<A extends unknown[], R> {
  /** The arguments' kinds at run time, for the comparison with the host. */
  readonly args: KindsOf<A>;
  /** Carries the types only; never set. */
  readonly types?: (...args: A) => R;
}

// The kinds are written once more at run time; the compiler holds them to the types.
function op<A extends unknown[], R>(...args: KindsOf<A>): Operation<A, R> {
  return { args };
}

export const operations = {
  Agents: op<[], Snapshot>(),
  Conflicts: op<[hours: number], Conflicts>('integer'),
  LocalActivity: op<[session: string], LocalActivityLine[] | null>('string'),
  Activity: op<[session: string], ActivityLine[] | null>('string'),
  ShareActivity: op<[], boolean>(),
  SetShareActivity: op<[on: boolean], Done>('boolean'),
  Rules: op<[repo: string], string[] | null>('string'),
  Recent: op<[], Memory[] | null>(),
  Search: op<[query: string], Memory[] | null>('string'),
  Send: op<[session: string, message: string], Done>('string', 'string'),
};

/** How long a pause of notifications lasts: an hour, until 08:00 tomorrow, until resumed. */
export type PauseLength = 'hour' | 'tomorrow' | 'resumed';

/** Each answers with the notification choices after the call. */
export const notifierOperations = {
  Quiet: op<[], QuietState>(),
  Pause: op<[length: PauseLength], QuietState>('string'),
  Resume: op<[], QuietState>(),
  Mute: op<[repo: string, muted: boolean], QuietState>('string', 'boolean'),
};

type Operations = typeof operations;
export type OperationName = keyof Operations;
type Signature<N extends OperationName> = NonNullable<Operations[N]['types']>;
export type ArgsOf<N extends OperationName> = Parameters<Signature<N>>;
export type ResultOf<N extends OperationName> = ReturnType<Signature<N>>;

/** What a caller may add after an operation's arguments. */
export interface CallOptions {
  /** Aborting it tells the host the reply is no longer wanted (see lib/useCall.ts). */
  signal?: AbortSignal;
}

/** The page's view of the host's Board: `board.conflicts(hours)` for operation "Conflicts". */
export type Board = {
  [N in OperationName as Uncapitalize<N>]: (...args: [...ArgsOf<N>, options?: CallOptions]) => Promise<ResultOf<N>>;
};

type NotifierOperations = typeof notifierOperations;
/** The page's view of the notification choices: `notifier.pause('hour')`. */
export type Notifier = {
  [N in keyof NotifierOperations as Uncapitalize<N>]: (
    ...args: [...Parameters<NonNullable<NotifierOperations[N]['types']>>, options?: CallOptions]
  ) => Promise<ReturnType<NonNullable<NotifierOperations[N]['types']>>>;
};

type Call = (name: string, args: unknown[], options?: CallOptions) => Promise<unknown>;

function functionsOf(table: Record<string, { readonly args: readonly string[] }>, prefix: string, call: Call): unknown {
  const entries = Object.entries(table).map(([name, op]) => [
    name[0].toLowerCase() + name.slice(1),
    // Anything after the operation's own arguments is the call's options.
    (...args: unknown[]) =>
      args.length > op.args.length
        ? call(prefix + name, args.slice(0, op.args.length), args[op.args.length] as CallOptions)
        : call(prefix + name, args),
  ]);
  return Object.fromEntries(entries);
}

/** Builds the typed functions over `call`, which sends one operation by its full name. */
export function makeBoard(call: Call): Board {
  return functionsOf(operations, BOARD_PREFIX, call) as Board;
}

export function makeNotifier(call: Call): Notifier {
  return functionsOf(notifierOperations, NOTIFIER_PREFIX, call) as Notifier;
}
