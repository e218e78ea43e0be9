// Which items of a long list to draw: only those near the visible part of the
// scroll area. Pure arithmetic, so the rule can be tested without a layout.

export interface Range {
  start: number;
  end: number;
  /** Space standing in for the items before `start`. */
  padTop: number;
  /** Space standing in for the items from `end` on. */
  padBottom: number;
}

/**
 * `heights[i]` is item i's height; `gap` the space between items; `viewTop` and
 * `viewBottom` the visible span in the list's own coordinates (may reach past
 * either end); `overscan` extra pixels drawn on each side.
 */
export function visibleRange(
  heights: ArrayLike<number>,
  gap: number,
  viewTop: number,
  viewBottom: number,
  overscan: number,
): Range {
  const n = heights.length;
  const top = viewTop - overscan;
  const bottom = viewBottom + overscan;
  let y = 0;
  let start = n;
  let padTop = 0;
  for (let i = 0; i < n; i++) {
    const next = y + heights[i] + gap;
    if (next > top) {
      start = i;
      padTop = y;
      break;
    }
    y = next;
  }
  if (start === n) padTop = y;
  let end = start;
  for (; end < n && y < bottom; end++) y += heights[end] + gap;
  let total = y;
  for (let i = end; i < n; i++) total += heights[i] + gap;
  return { start, end, padTop, padBottom: total - y };
}

/** The same for `n` items of one height, each taking `step` pixels including its gap. */
export function uniformRange(
  n: number,
  step: number,
  viewTop: number,
  viewBottom: number,
  overscan: number,
): Range {
  if (n === 0 || step <= 0) return { start: 0, end: 0, padTop: 0, padBottom: 0 };
  const start = Math.min(n, Math.max(0, Math.floor((viewTop - overscan) / step)));
  const end = Math.min(n, Math.max(start, Math.ceil((viewBottom + overscan) / step)));
  return { start, end, padTop: start * step, padBottom: (n - end) * step };
}
