import { expect, it } from 'vitest';
import type { HotFile } from '../../host/types';
import { blockedPreset, hotMeters, mostContested, outcomeTriple, shortCommand } from './conflicts';

const hot = (resource: string, count: number): HotFile => ({ resource, count, last: '', sessions: [] });

it('outcomeTriple reads deny, waited and warn only', () => {
  expect(outcomeTriple({})).toBe('0 · 0 · 0');
  expect(outcomeTriple({ deny: 3, warn: 1, busy: 7, 'git-deny': 2, 'shared-edit': 4 })).toBe('3 · 0 · 1');
});

it('mostContested drops the repo, or shows a dash without hot files', () => {
  expect(mostContested([hot('shop/src/cart.ts', 3)])).toBe('src/cart.ts');
  expect(mostContested([])).toBe('—');
});

it('hotMeters fills relative to the first file and lists eight', () => {
  const files = [hot('a', 10), hot('b', 5), ...Array.from({ length: 8 }, (_, i) => hot(`c${i}`, 1))];
  const meters = hotMeters(files);
  expect(meters).toHaveLength(8);
  expect(meters.slice(0, 3).map((m) => m.percent)).toEqual([100, 50, 10]);
});

it('shortCommand keeps the first 60 characters', () => {
  expect(shortCommand('x'.repeat(61))).toBe('x'.repeat(60));
  expect(shortCommand('ls')).toBe('ls');
});

it('blockedPreset names the waiting session and the file, and leaves the file out when there is none', () => {
  expect(blockedPreset({ session: 's1', resource: 'shop/a.ts' })).toBe(
    's1 is waiting to edit shop/a.ts. Please finish your change to it soon, or stop editing it so they can continue.',
  );
  for (const resource of [undefined, '']) {
    expect(blockedPreset({ session: 's1', resource })).toBe(
      's1 is waiting to edit. Please finish your change soon, or stop editing so they can continue.',
    );
  }
});
