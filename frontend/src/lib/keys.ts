// Keyboard rules shared by the frame and the views.

/** Where a key typed goes into text, so single-key shortcuts must leave it alone. */
export function isTextEntry(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  if (el.isContentEditable || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (!(el instanceof HTMLInputElement)) return false;
  return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file', 'image'].includes(el.type);
}

/** A plain key: no Ctrl, Alt or Meta held (Shift may be, for keys such as "/"). */
export function isPlainKey(e: KeyboardEvent): boolean {
  return !e.ctrlKey && !e.altKey && !e.metaKey;
}

/**
 * The index an arrow, Home or End key moves to in a list of `count` items from
 * `current`; null for any other key. `wrap` joins the ends (tabs do, long lists don't).
 */
export function stepIndex(key: string, current: number, count: number, wrap: boolean): number | null {
  if (count === 0) return null;
  const last = count - 1;
  switch (key) {
    case 'ArrowDown':
    case 'ArrowRight':
      return current < last ? current + 1 : wrap ? 0 : last;
    case 'ArrowUp':
    case 'ArrowLeft':
      return current > 0 ? current - 1 : wrap ? last : 0;
    case 'Home':
      return 0;
    case 'End':
      return last;
    default:
      return null;
  }
}

/** Marks an element as a stop of the arrow-key walk of its view (see `walkKeys`). */
export const WALK = { 'data-walk': '' } as const;

/**
 * Moves the focus between the walk stops inside `scope` with the up and down arrows,
 * Home and End, when the key was pressed on a stop. Returns whether it moved.
 *
 * Long lists draw only their visible part, so Home and End first go to the farthest
 * stop drawn, then scroll that list to its end and go on to the stop drawn there.
 */
export function walkKeys(e: KeyboardEvent, scope: HTMLElement): boolean {
  if (!isPlainKey(e) || e.shiftKey || e.key === 'ArrowLeft' || e.key === 'ArrowRight') return false;
  const from = e.target instanceof HTMLElement ? e.target : null;
  if (!from || !from.hasAttribute('data-walk')) return false;
  const stops = [...scope.querySelectorAll<HTMLElement>('[data-walk]')];
  const to = stepIndex(e.key, stops.indexOf(from), stops.length, false);
  if (to === null) return false;
  e.preventDefault();
  stops[to].focus();
  if (e.key === 'Home' || e.key === 'End') reachEnd(scope, e.key === 'End');
  return true;
}

function reachEnd(scope: HTMLElement, end: boolean) {
  const pick = () => {
    const stops = scope.querySelectorAll<HTMLElement>('[data-walk]');
    return stops[end ? stops.length - 1 : 0];
  };
  const list = pick()?.closest<HTMLElement>('[data-walk-list]');
  const pad = list && (end ? list.style.paddingBottom : list.style.paddingTop);
  if (!list || !pad || parseFloat(pad) === 0) return;
  list.scrollIntoView({ block: end ? 'end' : 'start' });
  // The list draws its new part on the frame after the scroll.
  requestAnimationFrame(() => requestAnimationFrame(() => pick()?.focus()));
}
