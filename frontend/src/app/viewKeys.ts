// The frame's own keys: 1 to 4 pick a view and "/" goes to the view's filter or search
// field, from anywhere but a text field, where the keys are typed. Alt+1 to Alt+4 pick a
// view from anywhere, text fields too: a screen reader keeps the plain digits for itself
// (Orca moves by heading level with them) but passes these on. In the desktop window, Tab
// goes round the page (see wrapTabInWindow).

import { useEffect, useRef } from 'preact/hooks';
import type { Tab } from '../host/types';
import { announce } from '../lib/announce';
import { wrapTabInWindow } from '../lib/focus';
import { isPlainKey, isTextEntry } from '../lib/keys';
import { PANEL_ID, tabId } from './ViewTabs';

/** The view (0 to 3) a key picks, or -1. */
export function viewKey(e: KeyboardEvent): number {
  const n = ['1', '2', '3', '4'].indexOf(e.key);
  if (n < 0 || e.ctrlKey || e.metaKey || e.shiftKey) return -1;
  if (e.altKey) return n;
  return isTextEntry(e.target) ? -1 : n;
}

function inDesktopWindow(): boolean {
  return typeof window !== 'undefined' && !!window.webkit?.messageHandlers?.varko;
}

export function useViewKeys(tabs: ReadonlyArray<{ id: Tab }>, select: (tab: Tab) => void): void {
  const order = useRef(tabs);
  order.current = tabs;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const n = viewKey(e);
      if (n >= 0) {
        e.preventDefault();
        const id = order.current[n].id;
        select(id);
        document.getElementById(tabId(id))?.focus();
      } else if (e.key === '/' && isPlainKey(e) && !isTextEntry(e.target)) {
        const field = document.querySelector<HTMLInputElement>(`#${PANEL_ID} input[type=search]`);
        if (!field) return;
        e.preventDefault();
        field.focus();
        field.select();
        // A screen reader in WebKitGTK is not told of a focus moved by a key it passed on.
        announce(`${field.getAttribute('aria-label') ?? 'Search'}.`);
      }
    };
    document.addEventListener('keydown', onKey);
    const stopWrap = inDesktopWindow() ? wrapTabInWindow() : () => {};
    return () => {
      document.removeEventListener('keydown', onKey);
      stopWrap();
    };
  }, []);
}
