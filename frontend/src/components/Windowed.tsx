import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { uniformRange, visibleRange, type Range } from '../lib/windowing';

/** Lists this long or shorter are drawn whole. */
export const WINDOW_THRESHOLD = 120;
const OVERSCAN_PX = 600;

interface Props<T> {
  items: readonly T[];
  /** Identifies an item whose measured height is kept; not needed with `fixedHeight`. */
  itemKey?: (item: T, index: number) => string;
  /** Height of an item not yet drawn, in pixels. */
  estimate: number;
  /** Every item is exactly `estimate` pixels high (its style says so): nothing to measure. */
  fixedHeight?: boolean;
  /** The container's gap between items, in pixels. */
  gap?: number;
  /** Where the list probably starts, in pixels below the top of the scroll area, until it is placed. */
  guessTop?: number;
  /** An item to bring into view: each new index scrolls the area so it is drawn. */
  reveal?: number;
  children: (item: T, index: number) => ComponentChildren;
  /** Drawn first inside the list, outside its items and their measuring (a table's header row). */
  head?: ComponentChildren;
  as?: 'ul' | 'div';
  class?: string;
  role?: JSX.AriaRole;
  'aria-label'?: string;
  /** Marks the list for the arrow-key walk, which scrolls it to reach items not drawn. */
  'data-walk-list'?: string;
}

/**
 * A list that draws only the items near the visible part of its scroll area once
 * it is longer than WINDOW_THRESHOLD; padding stands in for the rest, so boards of
 * thousands of leases cost a screenful of rows per redraw.
 *
 * Which items to draw is worked out after each commit, when every list on the page
 * has written its changes, so all of them share one layout; a new board keeps the
 * window it had unless that moved.
 */
export function Windowed<T>(props: Props<T>) {
  const { items, itemKey, estimate, fixedHeight = false, gap = 0, guessTop, reveal, children, head, as = 'div', ...rest } =
    props;
  const ref = useRef<HTMLElement>(null);
  const scroller = useRef<HTMLElement | Window | null>(null);
  const known = useRef(new Map<string, number>());
  // The drawn span; null until the list has been placed on the page.
  const [span, setSpan] = useState<{ start: number; end: number } | null>(null);
  const windowed = items.length > WINDOW_THRESHOLD;
  const measured = !fixedHeight && itemKey !== undefined;

  const heightsOf = () => items.map((it, i) => known.current.get(itemKey!(it, i)) ?? estimate);
  const rangeFor = (top: number, bottom: number): Range =>
    measured
      ? visibleRange(heightsOf(), gap, top, bottom, OVERSCAN_PX)
      : uniformRange(items.length, estimate + gap, top, bottom, OVERSCAN_PX);

  let range: Range = { start: 0, end: items.length, padTop: 0, padBottom: 0 };
  if (windowed && span) {
    const n = items.length;
    const start = Math.min(span.start, n);
    const end = Math.max(start, Math.min(span.end, n));
    range = paddingFor(measured ? heightsOf() : null, estimate, gap, n, start, end);
  } else if (windowed) {
    // Not placed yet: draw what a guessed position would show (nothing without a
    // guess), so that placing it after this commit seldom needs a second drawing.
    range =
      guessTop === undefined
        ? paddingFor(null, estimate, gap, items.length, 0, 0)
        : rangeFor(-guessTop, window.innerHeight - guessTop);
  }

  const place = () => {
    const el = ref.current;
    if (!el) return;
    const view = visibleSpan(el, (scroller.current ??= scrollParent(el)));
    const next = rangeFor(view.top, view.bottom);
    setSpan((cur) => (cur && cur.start === next.start && cur.end === next.end ? cur : { start: next.start, end: next.end }));
  };
  // The scroll handler outlives this drawing; it must place the items of the latest one.
  const placeLatest = useRef(place);
  placeLatest.current = place;

  useLayoutEffect(() => {
    if (!windowed || !ref.current) return;
    if (measured) {
      const kids = ref.current.children;
      const first = head === undefined ? 0 : 1;
      for (let i = 0; i + first < kids.length && range.start + i < range.end; i++) {
        const idx = range.start + i;
        known.current.set(itemKey!(items[idx], idx), (kids[i + first] as HTMLElement).offsetHeight);
      }
    }
    place();
  });

  // A long list draws only what is near the view, so an item to reveal is scrolled to
  // first (where its place is guessed from the heights known so far).
  useLayoutEffect(() => {
    if (!windowed || reveal === undefined || reveal >= items.length || !ref.current) return;
    const area = (scroller.current ??= scrollParent(ref.current));
    const heights = measured ? heightsOf() : null;
    let offset = 0;
    for (let i = 0; i < reveal; i++) offset += (heights ? heights[i] : estimate) + gap;
    const view = visibleSpan(ref.current, area);
    const delta = offset - view.top - (view.bottom - view.top) / 3;
    if (area instanceof Window) window.scrollBy(0, delta);
    else area.scrollTop += delta;
    place();
  }, [reveal]);

  // Every scroll or resize moves the window, once per frame at most.
  useEffect(() => {
    if (!windowed || !ref.current) return;
    const area = (scroller.current ??= scrollParent(ref.current));
    let frame = 0;
    const onMove = () => {
      if (!frame)
        frame = requestAnimationFrame(() => {
          frame = 0;
          placeLatest.current();
        });
    };
    area.addEventListener('scroll', onMove, { passive: true });
    window.addEventListener('resize', onMove);
    return () => {
      cancelAnimationFrame(frame);
      area.removeEventListener('scroll', onMove);
      window.removeEventListener('resize', onMove);
    };
  }, [windowed]);

  const Tag = as;
  const style = windowed ? { paddingTop: `${range.padTop}px`, paddingBottom: `${range.padBottom}px` } : undefined;
  const shown: ComponentChildren[] = [];
  for (let i = range.start; i < range.end; i++) shown.push(children(items[i], i));
  return (
    <Tag ref={ref as never} style={style} {...rest}>
      {head}
      {shown}
    </Tag>
  );
}

/** The padding above and below items start..end-1 of the list. */
function paddingFor(
  heights: number[] | null,
  estimate: number,
  gap: number,
  n: number,
  start: number,
  end: number,
): Range {
  if (!heights) {
    const step = estimate + gap;
    return { start, end, padTop: start * step, padBottom: (n - end) * step };
  }
  let padTop = 0;
  let padBottom = 0;
  for (let i = 0; i < start; i++) padTop += heights[i] + gap;
  for (let i = end; i < n; i++) padBottom += heights[i] + gap;
  return { start, end, padTop, padBottom };
}

function scrollParent(el: Element): HTMLElement | Window {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p);
    if (overflowY === 'auto' || overflowY === 'scroll') return p;
  }
  return window;
}

/** The visible span of the scroll area, in the coordinates of the list's content. */
function visibleSpan(el: HTMLElement, scroller: HTMLElement | Window): { top: number; bottom: number } {
  const area =
    scroller instanceof Window ? { top: 0, bottom: window.innerHeight } : scroller.getBoundingClientRect();
  const contentTop = el.getBoundingClientRect().top + el.clientTop;
  return { top: area.top - contentTop, bottom: area.bottom - contentTop };
}
