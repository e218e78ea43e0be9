// The frame's own keys: 1 to 4 pick a view and "/" goes to the view's filter or search
// field, from anywhere but a text field, where the keys are typed.

import { useEffect, useRef } from 'preact/hooks';
import type { Tab } from '../host/types';
import { isPlainKey, isTextEntry } from '../lib/keys';
import { PANEL_ID, tabId } from './ViewTabs';

export function useViewKeys(tabs: ReadonlyArray<{ id: Tab }>, select: (tab: Tab) => void): void {
  const order = useRef(tabs);
  order.current = tabs;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || !isPlainKey(e) || isTextEntry(e.target)) return;
      const n = ['1', '2', '3', '4'].indexOf(e.key);
      if (n >= 0) {
        e.preventDefault();
        const id = order.current[n].id;
        select(id);
        document.getElementById(tabId(id))?.focus();
      } else if (e.key === '/') {
        const field = document.querySelector<HTMLInputElement>(`#${PANEL_ID} input[type=search]`);
        if (!field) return;
        e.preventDefault();
        field.focus();
        field.select();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
}
