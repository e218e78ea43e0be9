import { expect, it } from 'vitest';
import { deriveBoard, reposOf } from './board';
import { snapshot } from '../test/fakeHost';
import { agent } from '../test/records';

it('reads no board and null lists as empty', () => {
  for (const board of [null, snapshot({ agents: null, files: null, signedOut: true })]) {
    const v = deriveBoard(board);
    expect([v.agents, v.leases, reposOf(v), v.waiting, v.states.size]).toEqual([[], [], [], 0, 0]);
  }
});

it('derives states, the waiting count and the sorted repos of agents and leases', () => {
  const v = deriveBoard(
    snapshot({
      agents: [agent('a', { state: 'waiting for you' }), agent('b', { repo: 'Zeta' }), agent('c', { state: 'waiting for you', repo: '' })],
      files: [
        { resource: 'api/x', session: 'b', checkout: '', since: '' },
        { resource: 'shop/y', session: 'a', checkout: '', since: '' },
        { resource: 'émoji/z', session: 'a', checkout: '', since: '' },
      ],
    }),
  );
  expect(v.waiting).toBe(2);
  expect(v.states.get('b')).toBe('working');
  // Code-unit order: upper case before lower case, accented letters last.
  expect(reposOf(v)).toEqual(['Zeta', 'api', 'shop', 'émoji']);
});
