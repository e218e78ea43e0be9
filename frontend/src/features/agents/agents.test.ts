import { describe, expect, it } from 'vitest';
import { ZERO } from '../../test/fakeHost';
import { localActivityLabel, pendingApproval, sideText, stateCounts } from './agents';

describe('pendingApproval', () => {
  it.each([
    ['waiting for you', 'Approve: run the tests', 'run the tests'],
    ['working', 'Approve: run the tests', ''],
    ['waiting for you', 'Approve: ', ''],
    ['waiting for you', 'approve: run the tests', ''],
    ['waiting for you', 'Approve:run', ''],
    ['waiting for you', 'Which currency?', ''],
  ])('%s / %j → %j', (state, task, want) => {
    expect(pendingApproval({ state, task })).toBe(want);
  });
});

describe('sideText', () => {
  const now = Date.parse('2025-06-01T12:00:00Z');
  const fiveMin = '2025-06-01T11:55:00Z';
  it.each([
    [['a'], fiveMin, '1 file · 5m'],
    [['a', 'a'], fiveMin, '2 files · 5m'],
    [[], fiveMin, '5m'],
    [null, fiveMin, '5m'],
    [[], ZERO, ''],
    [['a', 'b', 'c'], ZERO, '3 files'],
  ])('%j since %s → %j', (files, since, want) => {
    expect(sideText({ files, since }, now)).toBe(want);
  });
});

it('stateCounts puts every state other than the two known ones under other', () => {
  const states = ['working', 'waiting for you', 'idle', '', 'Working', 'working'];
  expect(stateCounts(states.map((state) => ({ state })))).toEqual({ working: 2, waiting: 1, other: 3 });
});

describe('localActivityLabel', () => {
  it.each([
    ['turn-start', undefined, 'Started a turn'],
    ['waiting', undefined, 'Waiting for you'],
    ['turn-end', undefined, 'Finished a turn'],
    ['session-end', undefined, 'Session ended'],
    ['tool', 'command', 'Requested a command'],
    ['tool', 'edit', 'Requested an edit'],
    ['tool', 'read', 'Requested a read'],
    ['tool', 'web', 'Requested a tool'],
    ['tool', undefined, 'Requested a tool'],
    ['waiting', 'edit', 'Waiting for you'],
  ])('%s / %s', (kind, tool, want) => {
    expect(localActivityLabel({ kind, tool })).toBe(want);
  });
});
