// Focus rules that keep a screen reader's user where they were.
//
// WebKitGTK tells a screen reader nothing when the name of an object changes, so a node
// whose accessible name changes is replaced instead (its key carries the name) and the
// reader meets it anew; when the old node had the focus, the focus moves to the new one,
// which the reader announces. Controls that disappear when used (a pause length, a button
// that becomes disabled) hand the focus to the control that took their place.

import { useLayoutEffect, useRef } from 'preact/hooks';

function active(): Element | null {
  return typeof document === 'undefined' ? null : document.activeElement;
}

/**
 * A ref for an element keyed by its accessible name: when a new name replaces the element
 * while it has the focus, the focus goes to its replacement.
 */
export function useFocusFollows<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  const had = useRef(false);
  // Rendering happens before the old node goes: this is the last look at it.
  had.current = ref.current !== null && ref.current === active();
  useLayoutEffect(() => {
    const el = ref.current;
    if (had.current && el && el.isConnected && active() !== el) el.focus({ preventScroll: true });
    had.current = false;
  });
  return ref;
}

/**
 * Keeps the focus inside `ref`'s element across a redraw that removes the focused control:
 * when the focus was inside before and has fallen to the page after, the first element
 * inside that matches `selector` gets it.
 */
export function useKeepFocusWithin<T extends HTMLElement>(selector: string = FOCUSABLE) {
  const ref = useRef<T>(null);
  const had = useRef(false);
  const a = active();
  had.current = !!ref.current && !!a && ref.current.contains(a);
  useLayoutEffect(() => {
    const box = ref.current;
    const now = active();
    // Still inside, or moved elsewhere by the user: nothing to do.
    if (!had.current || !box || (now && now !== document.body)) return;
    box.querySelector<HTMLElement>(selector)?.focus({ preventScroll: true });
  });
  return ref;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type=hidden]), select:not([disabled]), textarea:not([disabled]), [tabindex]';

/** The elements Tab stops at, in order (no positive tabindex on this page). */
export function tabStops(root: ParentNode = document): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.closest('[hidden], [inert]') && el.getClientRects().length > 0,
  );
}

/**
 * In the desktop window the page is all there is: Tab past the last control goes round to
 * the first (and Shift+Tab back from the first to the last) instead of stopping on the
 * web view itself, an empty stop a screen reader reads as an unnamed object. A browser
 * keeps its own order, where Tab leaves the page for the browser's controls.
 */
export function wrapTabInWindow(doc: Document = document): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Tab' || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
    const stops = tabStops(doc);
    if (stops.length === 0) return;
    const at = doc.activeElement;
    const edge = e.shiftKey ? stops[0] : stops[stops.length - 1];
    if (at !== edge) return;
    e.preventDefault();
    (e.shiftKey ? stops[stops.length - 1] : stops[0]).focus();
  };
  doc.addEventListener('keydown', onKey);
  return () => doc.removeEventListener('keydown', onKey);
}
