// What the page may ask of the host: each operation's name, its arguments (names and
// types) and its result type, in one table of groups that share a name prefix. The typed
// functions in bridge.ts (`board.conflicts(hours)`, `notifier.pause('hour')`) are made
// from it, so `tsc` rejects an unknown operation or a wrong argument; operations.test.ts
// checks it against the host's own list, so the two cannot drift apart.

import type { ActivityLine, Conflicts, LocalActivityLine, Memory, QuietState, Snapshot } from './types';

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

type Operations = Record<string, { readonly args: readonly string[] }>;

/** Operations whose host names are `prefix` and the operation's name. */
export interface Group<T extends Operations> {
  readonly prefix: string;
  readonly operations: T;
}

/** How long a pause of notifications lasts: an hour, until 08:00 tomorrow, until resumed. */
export type PauseLength = 'hour' | 'tomorrow' | 'resumed';

/** Every operation the host offers, by group. */
export const calls = {
  board: {
    prefix: 'main.Board.',
    operations: {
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
    },
  },
  // The choices only the desktop program keeps: notifications and start at login. Each
  // answers with the choices after the call.
  notifier: {
    prefix: 'main.Notifier.',
    operations: {
      Quiet: op<[], QuietState>(),
      Pause: op<[length: PauseLength], QuietState>('string'),
      Resume: op<[], QuietState>(),
      Mute: op<[repo: string, muted: boolean], QuietState>('string', 'boolean'),
      SetStartAtLogin: op<[on: boolean], QuietState>('boolean'),
    },
  },
} satisfies Record<string, Group<Operations>>;

/** Every operation's full name and argument kinds, as the host lists them. */
export function operationList(): Array<{ name: string; args: string[] }> {
  return Object.values(calls).flatMap((g: Group<Operations>) =>
    Object.entries(g.operations).map(([name, o]) => ({ name: g.prefix + name, args: [...o.args] })),
  );
}

/** What a caller may add after an operation's arguments. */
export interface CallOptions {
  /** Aborting it tells the host the reply is no longer wanted (see lib/useCall.ts). */
  signal?: AbortSignal;
}

type Signature<O> = O extends Operation<infer A, infer R> ? (...args: A) => R : never;
export type ArgsOf<O> = Parameters<Signature<O>>;
export type ResultOf<O> = ReturnType<Signature<O>>;

/** A group's typed functions: `board.conflicts(hours)` for its operation "Conflicts". */
export type Functions<T> = {
  [N in keyof T & string as Uncapitalize<N>]: (...args: [...ArgsOf<T[N]>, options?: CallOptions]) => Promise<ResultOf<T[N]>>;
};

type BoardOperations = typeof calls.board.operations;
export type OperationName = keyof BoardOperations;
/** The page's view of the host's Board. */
export type Board = Functions<BoardOperations>;
/** The page's view of the notification choices: `notifier.pause('hour')`. */
export type Notifier = Functions<typeof calls.notifier.operations>;

type Call = (name: string, args: unknown[], options?: CallOptions) => Promise<unknown>;

/** Builds a group's typed functions over `call`, which sends one operation by its full name. */
export function functionsOf<T extends Operations>(group: Group<T>, call: Call): Functions<T> {
  const entries = Object.entries(group.operations).map(([name, o]) => [
    name[0].toLowerCase() + name.slice(1),
    // Anything after the operation's own arguments is the call's options.
    (...args: unknown[]) =>
      args.length > o.args.length
        ? call(group.prefix + name, args.slice(0, o.args.length), args[o.args.length] as CallOptions)
        : call(group.prefix + name, args),
  ]);
  return Object.fromEntries(entries) as Functions<T>;
}
