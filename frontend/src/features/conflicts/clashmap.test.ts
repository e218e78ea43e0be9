import { describe, expect, it } from 'vitest';
import type { Pair } from '../../host/types';
import { clashMapLayout, mapNodeNames } from './clashmap';

const pair = (from: string, to: string, count: number): Pair => ({ from, to, count });
const none = new Map<string, string>();

function pathPoints(d: string): number[] {
  return d.match(/-?\d+(\.\d+)?/g)!.map(Number);
}

describe('mapNodeNames', () => {
  it('orders by total, ties by first meeting (from before to)', () => {
    const pairs = [pair('a', 'b', 1), pair('c', 'd', 1), pair('b', 'c', 1), pair('e', 'a', 3)];
    // totals: a 4, b 2, c 2, d 1, e 3
    expect(mapNodeNames(pairs)).toEqual(['a', 'e', 'b', 'c', 'd']);
  });

  it('keeps ten names and reads only the first 24 pairs', () => {
    const pairs = Array.from({ length: 30 }, (_, i) => pair(`n${i}`, 'hub', 1));
    const names = mapNodeNames(pairs);
    expect(names).toHaveLength(10);
    expect(names[0]).toBe('hub');
    expect(names).not.toContain('n24');
  });
});

describe('clashMapLayout', () => {
  it('draws one pair as two nodes, top and bottom, and an edge between them', () => {
    const { nodes, edges } = clashMapLayout([pair('a', 'b', 2)], new Map([['a', 'working']]));
    expect(nodes.map((n) => [n.name, Math.round(n.x), Math.round(n.y), n.cls])).toEqual([
      ['a', 190, 42, 'working'],
      ['b', 190, 258, 'idle'],
    ]);
    expect(edges).toHaveLength(1);
    const [sx, sy, cx, cy, ex, ey] = pathPoints(edges[0].d);
    // Down from a to b: start 12 below a, end 14 above b, bowing to the traveller's right (screen left).
    expect([sx, sy, ex, ey]).toEqual([190, 54, 190, 244]);
    expect(cx).toBeCloseTo(190 - 14, 2);
    expect(cy).toBeCloseTo(149, 2);
    expect(edges[0].d).toMatch(/^M[\d.]+,[\d.]+ Q[\d.]+,[\d.]+ [\d.]+,[\d.]+$/);
    expect(edges[0].title).toBe('a ran into b 2×');
  });

  it('sets stroke widths from the largest count among the taken pairs', () => {
    const { edges } = clashMapLayout([pair('a', 'b', 4), pair('b', 'a', 2), pair('a', 'c', 1)], none);
    expect(edges.map((e) => e.width)).toEqual([6, 3.5, 2.25]);
  });

  it('counts a pair whose names are not drawn towards the largest count, but draws no edge for it', () => {
    const pairs = Array.from({ length: 11 }, (_, i) => pair('hub', `n${i}`, 2));
    pairs.push(pair('x', 'y', 1));
    const { nodes, edges } = clashMapLayout(pairs, none);
    expect(nodes).toHaveLength(10);
    expect(edges).toHaveLength(9); // hub→n0..n8; n9, n10, x and y are not among the ten
    expect(edges.every((e) => e.width === 6)).toBe(true);
  });

  it('places labels beside their nodes, outward, and shortens claude-code names', () => {
    const pairs = [pair('claude-code:a1', 'b', 1), pair('c', 'd', 1)];
    const { nodes } = clashMapLayout(pairs, none);
    // Four nodes: top, right, bottom, left.
    expect(nodes.map((n) => n.anchor)).toEqual(['start', 'start', 'start', 'end']);
    expect(nodes[0].label).toBe('cc:a1');
    expect(nodes[0].name).toBe('claude-code:a1');
    expect(nodes[1].labelX).toBeCloseTo(nodes[1].x + 14);
    expect(nodes[3].labelX).toBeCloseTo(nodes[3].x - 14);
    expect(nodes[3].labelY).toBeCloseTo(nodes[3].y + 4);
  });

  it('bows A→B and B→A to opposite sides', () => {
    const { edges } = clashMapLayout([pair('a', 'b', 1), pair('b', 'a', 1)], none);
    const [, , c1x] = pathPoints(edges[0].d);
    const [, , c2x] = pathPoints(edges[1].d);
    expect(c1x).toBeCloseTo(176, 2);
    expect(c2x).toBeCloseTo(204, 2);
  });

  it('has fewer than two nodes without pairs', () => {
    expect(clashMapLayout([], none).nodes).toHaveLength(0);
  });
});
