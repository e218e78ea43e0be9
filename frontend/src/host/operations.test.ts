/// <reference types="node" />
// The page's tables of the host's operations and events: the same as the host's,
// and each typed function reaching its own operation.
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { board, notifier, on, useTransport } from './bridge';
import { eventList, pageEventList } from './events';
import { calls, operationList } from './operations';
import type { QuietState } from './types';

// The build's tool that prints the dispatcher's table; ctest passes its path.
const lister = process.env.VARKO_BRIDGE_OPERATIONS;

interface Listed {
  operations: Array<{ name: string; args: string[] }>;
  events: Array<{ name: string; payload: string }>;
  pageEvents: Array<{ name: string; payload: string }>;
}

const byName = <T extends { name: string }>(list: T[]) => [...list].sort((a, b) => a.name.localeCompare(b.name));

describe('the contract’s tables', () => {
  it.skipIf(!lister)('lists exactly the host’s operations and events, with the same argument kinds and payload types', () => {
    const host = JSON.parse(execFileSync(lister!, { encoding: 'utf8' })) as Listed;
    expect(byName(operationList())).toEqual(byName(host.operations));
    expect(byName(eventList())).toEqual(byName(host.events));
    expect(byName(pageEventList())).toEqual(byName(host.pageEvents));
  });

  it('gives every operation a function that sends its full name, its arguments and no more', async () => {
    const sent: Array<{ name: string; args: unknown[]; signal?: AbortSignal }> = [];
    useTransport({
      call: async (name, args, options) => void sent.push({ name, args, signal: options?.signal }),
      listen: () => () => {},
    });
    const signal = new AbortController().signal;
    const expected: typeof sent = [];
    for (const [group, fns] of [
      [calls.board, board],
      [calls.notifier, notifier],
    ] as const) {
      const byName = fns as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
      for (const [name, op] of Object.entries(group.operations as Record<string, { args: readonly string[] }>)) {
        const fn = byName[name[0].toLowerCase() + name.slice(1)];
        expect(fn, name).toBeTypeOf('function');
        const args = op.args.map((_, i) => `arg${i}`);
        await fn(...args, { signal });
        expected.push({ name: group.prefix + name, args, signal });
      }
    }
    expect(sent).toEqual(expected);
  });

  it('does not compile a misspelt operation or a wrong argument', () => {
    // Never run: `tsc` (part of `npm run build`) fails if any line below compiles.
    const misuse = () => {
      // @ts-expect-error: no such operation
      void board.conflcts(24);
      // @ts-expect-error: hours is a number
      void board.conflicts('24');
      // @ts-expect-error: a message needs its session and its text
      void board.send('s1');
      // @ts-expect-error: the reply is a report, not a list
      const rules: Promise<string[]> = board.conflicts(24);
      void rules;
      // @ts-expect-error: no such event
      on('agent', () => {});
      // @ts-expect-error: the `agents` event brings a board, not the notification choices
      on('agents', (state: QuietState) => void state);
    };
    expect(misuse).toBeTypeOf('function');
  });
});
