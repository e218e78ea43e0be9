import { stateLabel } from '../../lib/format';
import type { Pair } from '../../host/types';
import { clashMapLayout } from './clashmap';

export function ClashMap({ pairs, states }: { pairs: Pair[]; states: ReadonlyMap<string, string> }) {
  const { nodes, edges } = clashMapLayout(pairs, states);
  if (nodes.length < 2) return <p class="muted">Not enough clashes to draw yet.</p>;
  // The picture tells states by colour and counts by line width; the same in words.
  return (
    <>
      <ul class="sr-only" aria-label="Who ran into whom">
        {edges.map((e, i) => (
          <li key={i}>{e.title}</li>
        ))}
        {nodes.map((n) => (
          <li key={n.name}>{`${n.name}: ${stateLabel(states.get(n.name))}`}</li>
        ))}
      </ul>
      <svg class="map" viewBox="0 0 380 300" role="img" aria-label="Map of which agents ran into which">
        <defs>
          <marker
            id="mh"
            viewBox="0 0 10 10"
            refX="9"
            refY="5"
            markerWidth="9"
            markerHeight="9"
            markerUnits="userSpaceOnUse"
            orient="auto"
          >
            <path class="map-head" d="M0,0 L10,5 L0,10 z" />
          </marker>
        </defs>
        {edges.map((e, i) => (
          <path key={i} class="map-edge" d={e.d} stroke-width={e.width} marker-end="url(#mh)">
            <title>{e.title}</title>
          </path>
        ))}
        {nodes.map((n) => (
          <g key={n.name}>
            <circle class={`map-node ${n.cls}`} cx={n.x} cy={n.y} r="9">
              <title>{n.name}</title>
            </circle>
            <text class="map-label" x={n.labelX} y={n.labelY} text-anchor={n.anchor}>
              {n.label}
            </text>
          </g>
        ))}
      </svg>
    </>
  );
}
