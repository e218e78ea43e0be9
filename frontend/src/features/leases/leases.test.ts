import { describe, expect, it } from 'vitest';
import { hotFile as hot, lease } from '../../test/records';
import { filterLeases, freeHotFiles, groupByRepo } from './leases';


describe('filterLeases', () => {
  const leases = [lease('shop/src/Cart.ts', 'Claude-A'), lease('api/main.go', 'codex-b')];
  it.each([
    ['', ['shop/src/Cart.ts', 'api/main.go']],
    ['cart', ['shop/src/Cart.ts']],
    ['CART', ['shop/src/Cart.ts']],
    ['Claude-A', ['shop/src/Cart.ts']],
    // Sessions match only as typed; this one matches neither path nor session.
    ['claude-a', []],
    ['codex', ['api/main.go']],
    ['nothing', []],
  ])('%j', (filter, want) => {
    expect(filterLeases(leases, filter).map((l) => l.resource)).toEqual(want);
  });
});

it('groupByRepo keeps the order of first appearance and the order inside a group', () => {
  const groups = groupByRepo([
    lease('shop/b'),
    lease('shop/c'),
    lease('shopping/x'),
    lease('shop'),
    lease('api/x'),
    lease('shop/a'),
    lease('README'),
  ]);
  expect(groups.map((g) => [g.repo, g.leases.map((l) => l.resource)])).toEqual([
    ['shop', ['shop/b', 'shop/c', 'shop', 'shop/a']],
    ['shopping', ['shopping/x']],
    ['api', ['api/x']],
    ['README', ['README']],
  ]);
});

describe('freeHotFiles', () => {
  it('leaves out files held by any lease and keeps the report order', () => {
    const files = [hot('shop/a', 9), hot('shop/b', 5), hot('api/c', 3)];
    expect(freeHotFiles(files, [lease('shop/b')]).map((h) => h.resource)).toEqual(['shop/a', 'api/c']);
  });

  it('lists at most 8', () => {
    const files = Array.from({ length: 12 }, (_, i) => hot(`r/${i}`, 12 - i));
    expect(freeHotFiles(files, [lease('r/0')]).map((h) => h.resource)).toEqual(
      ['r/1', 'r/2', 'r/3', 'r/4', 'r/5', 'r/6', 'r/7', 'r/8'],
    );
  });
});
