// Geometry of the map of which agents ran into which: up to 10 names on a
// circle around (190, 150) in a 380×300 picture, one curved arrow per pair.

import { stateClass, type StateClass } from '../../lib/format';
import type { Pair } from '../../host/types';

export const MAX_PAIRS = 24;
export const MAX_NODES = 10;
const CX = 190;
const CY = 150;
const RADIUS = 108;

export interface MapNode {
  name: string;
  label: string;
  x: number;
  y: number;
  cls: StateClass;
  labelX: number;
  labelY: number;
  anchor: 'start' | 'end';
}

export interface MapEdge {
  from: string;
  to: string;
  count: number;
  d: string;
  width: number;
  title: string;
}

/** Names by total count, largest first; ties keep the order first met (from before to). */
export function mapNodeNames(pairs: readonly Pair[]): string[] {
  const totals = new Map<string, number>();
  for (const p of pairs.slice(0, MAX_PAIRS)) {
    totals.set(p.from, (totals.get(p.from) ?? 0) + p.count);
    totals.set(p.to, (totals.get(p.to) ?? 0) + p.count);
  }
  // Map keeps insertion order and Array.prototype.sort is stable.
  return [...totals.keys()].sort((a, b) => totals.get(b)! - totals.get(a)!).slice(0, MAX_NODES);
}

function num(v: number): string {
  // Three decimals are far below a pixel; they keep the path text short.
  return String(Math.round(v * 1000) / 1000);
}

export function clashMapLayout(pairs: readonly Pair[], states: ReadonlyMap<string, string>) {
  const taken = pairs.slice(0, MAX_PAIRS);
  const names = mapNodeNames(taken);
  const n = names.length;
  const nodes: MapNode[] = names.map((name, k) => {
    const a = (k / n) * 2 * Math.PI - Math.PI / 2;
    const x = CX + RADIUS * Math.cos(a);
    const y = CY + RADIUS * Math.sin(a);
    const right = Math.cos(a) >= 0;
    return {
      name,
      label: name.startsWith('claude-code:') ? `cc:${name.slice('claude-code:'.length)}` : name,
      x,
      y,
      cls: stateClass(states.get(name)),
      labelX: right ? x + 14 : x - 14,
      labelY: y + 4,
      anchor: right ? 'start' : 'end',
    };
  });

  const at = new Map(nodes.map((nd) => [nd.name, nd]));
  const max = taken.reduce((m, p) => Math.max(m, p.count), 0);
  const edges: MapEdge[] = [];
  for (const p of taken) {
    const P = at.get(p.from);
    const Q = at.get(p.to);
    if (!P || !Q) continue;
    const dx = Q.x - P.x;
    const dy = Q.y - P.y;
    const len = Math.hypot(dx, dy) || 1;
    const ux = dx / len;
    const uy = dy / len;
    const sx = P.x + 12 * ux;
    const sy = P.y + 12 * uy;
    const ex = Q.x - 14 * ux;
    const ey = Q.y - 14 * uy;
    // The bow goes to the right of the direction of travel, so A→B and B→A stay apart.
    const cx = (sx + ex) / 2 + 14 * -uy;
    const cy = (sy + ey) / 2 + 14 * ux;
    edges.push({
      from: p.from,
      to: p.to,
      count: p.count,
      d: `M${num(sx)},${num(sy)} Q${num(cx)},${num(cy)} ${num(ex)},${num(ey)}`,
      width: max > 0 ? 1 + (5 * p.count) / max : 1,
      title: `${p.from} ran into ${p.to} ${p.count}×`,
    });
  }
  return { nodes, edges };
}
