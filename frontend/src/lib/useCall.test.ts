import { expect, it } from 'vitest';
import { deferred } from '../test/fakeHost';
import { caller } from './useCall';

function harness() {
  const c = caller();
  const shown: string[] = [];
  const calls: Array<{ reply: ReturnType<typeof deferred<string>>; signal: AbortSignal }> = [];
  const run = (key: string) =>
    c.run(
      key,
      (signal) => {
        const reply = deferred<string>();
        calls.push({ reply, signal });
        return reply.promise;
      },
      (v) => shown.push(v),
      (e) => shown.push(`error ${String(e)}`),
    );
  const answer = async (i: number, v: string, fail = false) => {
    if (fail) calls[i].reply.reject(v);
    else calls[i].reply.resolve(v);
    await Promise.resolve();
    await Promise.resolve();
  };
  return { c, shown, calls, run, answer };
}

it('shows a repeated call’s replies unless a later one was shown, and aborts none of them', async () => {
  const h = harness();
  h.run('720');
  h.run('720');
  h.run('720');
  await h.answer(0, 'first'); // the oldest may still be shown while the others are on their way
  await h.answer(2, 'third');
  await h.answer(1, 'second', true); // older than one already shown: its failure too
  expect(h.shown).toEqual(['first', 'third']);
  expect(h.calls.map((c) => c.signal.aborted)).toEqual([false, false, false]);
});

it('lets a call asking something else, or drop, supersede and abort every call under way', async () => {
  const h = harness();
  h.run('720');
  h.run('24');
  expect(h.calls[0].signal.aborted).toBe(true);
  await h.answer(0, 'for 720');
  await h.answer(1, 'for 24');
  h.run('24');
  h.c.drop();
  expect(h.calls[2].signal.aborted).toBe(true);
  await h.answer(2, 'dropped');
  h.run('24'); // after a drop the same key is asked afresh
  await h.answer(3, 'after');
  expect(h.shown).toEqual(['for 24', 'after']);
});
