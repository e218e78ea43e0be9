import { describe, expect, it } from 'vitest';
import { uniformRange, visibleRange } from './windowing';

describe('visibleRange', () => {
  // Five items of heights 10, 20, 30, 40, 50 with a gap of 5: they start at 0, 15, 40, 75, 120.
  const hs = [10, 20, 30, 40, 50];
  it.each([
    ['the top', 0, 30, { start: 0, end: 2, padTop: 0, padBottom: 135 }],
    ['the middle', 45, 80, { start: 2, end: 4, padTop: 40, padBottom: 55 }],
    ['the end', 150, 400, { start: 4, end: 5, padTop: 120, padBottom: 0 }],
    ['past the end', 500, 900, { start: 5, end: 5, padTop: 175, padBottom: 0 }],
    ['above the list', -300, -100, { start: 0, end: 0, padTop: 0, padBottom: 175 }],
  ])('a view over %s', (_, top, bottom, want) => {
    expect(visibleRange(hs, 5, top, bottom, 0)).toEqual(want);
  });

  it('draws the overscan on both sides', () => {
    expect(visibleRange(hs, 5, 45, 80, 20)).toMatchObject({ start: 1, end: 4 });
  expect(visibleRange(hs, 5, 45, 80, 41)).toMatchObject({ start: 0, end: 5 });
  });

  it('always accounts for every item: drawn ones plus padding make the whole height', () => {
    for (let top = -50; top < 250; top += 7) {
      const r = visibleRange(hs, 5, top, top + 33, 3);
      const drawn = hs.slice(r.start, r.end).reduce((a, h) => a + h + 5, 0);
      expect(r.padTop + drawn + r.padBottom).toBe(175);
    }
  });
});

it.each([
  [0, 100, { start: 0, end: 3, padTop: 0, padBottom: 294 }],
  [300, 350, { start: 7, end: 9, padTop: 294, padBottom: 42 }],
  [-100, -50, { start: 0, end: 0, padTop: 0, padBottom: 420 }],
  [1000, 2000, { start: 10, end: 10, padTop: 420, padBottom: 0 }],
])('uniformRange over %i..%i', (top, bottom, want) => {
  expect(uniformRange(10, 42, top, bottom, 0)).toEqual(want);
});
