import { describe, expect, it } from 'vitest';
import { checkoutLabel, connectionWords, outcomeLabel, parseTime, pathInRepo, repoOf, stateClass, timeAgo } from './format';

const now = Date.parse('2025-06-01T12:00:00Z');
const ago = (s: number) => new Date(now - s * 1000).toISOString();

describe('timeAgo', () => {
  it.each([
    ['the zero time', '0001-01-01T00:00:00Z', ''],
    ['no time', '', ''],
    ['text that is no time', 'yesterday', ''],
    ['59 seconds', ago(59), '59s'],
    ['59.5 seconds rounds up', ago(59.5), '1m'],
    ['60 seconds', ago(60), '1m'],
    ['89 seconds', ago(89), '1m'],
    ['90 seconds', ago(90), '2m'],
    ['3570 seconds', ago(3570), '60m'],
    ['3600 seconds', ago(3600), '1h'],
    ['86399 seconds', ago(86399), '24h'],
    ['86400 seconds', ago(86400), '1d'],
    ['a time in the future', ago(-30), '0s'],
  ])('%s', (_, t, want) => {
    expect(timeAgo(t, now)).toBe(want);
  });

  it('reads zone offsets and nanoseconds', () => {
    expect(timeAgo('2025-06-01T13:59:00.123456789+02:00', now)).toBe('1m');
    expect(timeAgo('2025-06-01T06:00:00-06:00', now)).toBe('0s');
  });
});

describe('parseTime', () => {
  it('keeps years below 100 as they are', () => {
    expect(new Date(parseTime('0050-01-01T00:00:00Z')).getUTCFullYear()).toBe(50);
  });
});

describe('checkoutLabel', () => {
  it.each([
    ['/home/dev/src/shop@build-box.local', 'shop · build-box'],
    ['C:\\work\\shop@box', 'shop · box'],
    ['/home/dev/src/shop/', 'shop'],
    ['@box.local', 'box'],
    ['/srv/a@b@host', 'a@b · host'],
    ['/@box', '/ · box'],
    ['', ''],
  ])('%j → %j', (tag, want) => {
    expect(checkoutLabel(tag)).toBe(want);
  });
});

describe('repoOf and pathInRepo', () => {
  it.each([
    ['shop/src/cart.css', 'shop', 'src/cart.css'],
    ['README', 'README', 'README'],
    ['shop/', 'shop', 'shop/'],
    ['/etc/hosts', '', 'etc/hosts'],
  ])('%j', (resource, repo, path) => {
    expect(repoOf(resource)).toBe(repo);
    expect(pathInRepo(resource)).toBe(path);
  });
});

describe('stateClass', () => {
  it.each([
    ['waiting for you', 'waiting'],
    ['working', 'working'],
    ['idle', 'idle'],
    ['Working', 'idle'],
    ['', 'idle'],
    [undefined, 'idle'],
  ])('%j → %s', (state, want) => {
    expect(stateClass(state)).toBe(want);
  });
});

describe('outcomeLabel', () => {
  it.each([
    ['deny', 'refused', 'no'],
    ['busy', 'rate limited', 'no'],
    ['git-deny', 'git wipe blocked', 'no'],
    ['waited', 'waited in line', 'wait'],
    ['warn', 'other worktree', 'warn'],
    ['shared-edit', 'shared edit', 'warn'],
    ['teleported', 'teleported', 'warn'],
    ['toString', 'toString', 'warn'],
  ])('%s', (outcome, label, tone) => {
    expect(outcomeLabel(outcome)).toEqual({ label, tone });
  });
});

describe('connectionWords', () => {
  // Times in the local zone, as the words are.
  const local = (...p: [number, number, number, number, number]) => new Date(...p);
  const noon = local(2025, 5, 1, 12, 0).getTime();
  it.each([
    ['fresh', { state: 'fresh', since: '' }, ''],
    ['nothing heard yet', null, ''],
    ['offline today', { state: 'offline', since: local(2025, 5, 1, 11, 5).toISOString() }, "can't reach Varko since 11:05"],
    ['offline since yesterday', { state: 'offline', since: local(2025, 4, 31, 23, 50).toISOString() },
      "can't reach Varko since 2025-05-31 23:50"],
    ['offline without a time', { state: 'offline', since: '' }, "can't reach Varko"],
    ['key refused', { state: 'keyRefused', since: local(2025, 5, 1, 11, 5).toISOString() }, 'key refused'],
    ['signed out', { state: 'signedOut', since: '' }, 'signed out'],
  ] as const)('%s', (_, c, want) => {
    expect(connectionWords(c, noon)).toBe(want);
  });
});
