// What the page needs to come back as it was. The desktop window ends the page's process
// while it has been hidden a while (it "rests") and builds a new page when it shows again;
// the host keeps the latest of this state, which travels to it as the user changes it
// (the page event `state`), and hands it to the new page (the event `restore`) before that
// draws. A browser tab never rests: there the state only stays in the page.
//
// The state is one object of named parts: the view, the open card, what is typed in a
// field, the period, the scroll positions and what has the keyboard.

import { useEffect, useState } from 'preact/hooks';
import type { PageState } from '../host/types';

/** How long the page waits after a change before sending the state: typing sends once a pause. */
export const SEND_DELAY_MS = 300;

interface Deps {
  /** Subscribes to the host's `restore` event; returns the function that stops it. */
  onRestore(handler: (state: PageState) => void): () => void;
  /** Sends the page event `state`. */
  send(state: PageState): void;
  doc?: Document;
}

let given: PageState = {};
let kept: PageState = {};
let send: (state: PageState) => void = () => {};
let timer: ReturnType<typeof setTimeout> | undefined;
let viewPending = false;

/**
 * Called once before the page first draws: takes the state the host gave back (it came
 * with the page's first events, so it is here already) and sends every later change.
 * Returns the function that stops it (tests).
 */
export function startPageState({ onRestore, send: sendState, doc = document }: Deps): () => void {
  given = {};
  kept = {};
  viewPending = false;
  send = sendState;
  const stopRestore = onRestore((state) => {
    if (!state || typeof state !== 'object') return;
    given = state;
    kept = { ...state, ...kept };
    viewPending = true;
  });
  // Hidden, the page may rest at any moment: what it has goes to the host now.
  const onVisibility = () => {
    if (doc.visibilityState === 'hidden') flush();
  };
  const onScroll = (e: Event) => {
    const el = e.target;
    if (el instanceof HTMLElement && el.dataset.keepScroll) {
      keep(`scroll:${el.dataset.keepScroll}`, Math.round(el.scrollTop));
    }
  };
  const onFocus = (e: FocusEvent) => {
    const where = e.target instanceof Element ? describeElement(e.target, doc) : null;
    if (where) keep('focus', where);
  };
  doc.addEventListener('visibilitychange', onVisibility);
  doc.addEventListener('scroll', onScroll, { capture: true, passive: true });
  doc.addEventListener('focusin', onFocus);
  return () => {
    stopRestore();
    doc.removeEventListener('visibilitychange', onVisibility);
    doc.removeEventListener('scroll', onScroll, { capture: true });
    doc.removeEventListener('focusin', onFocus);
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    send = () => {};
    given = {};
    kept = {};
    viewPending = false;
  };
}

/** The part the host gave back, else `fallback`. */
export function restored<T>(part: string, fallback: T): T {
  return part in given ? (given[part] as T) : fallback;
}

/** Records a part; the whole state goes to the host shortly after the last change. */
export function keep(part: string, value: unknown): void {
  if (kept[part] === value) return;
  kept[part] = value;
  if (timer !== undefined) clearTimeout(timer);
  timer = setTimeout(flush, SEND_DELAY_MS);
}

function flush(): void {
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
  send({ ...kept });
}

/** useState whose value comes back after a rest: it starts from the part given back and is kept. */
export function usePageState<T>(part: string, initial: T): [T, (value: T | ((previous: T) => T)) => void] {
  const [value, setValue] = useState<T>(() => restored(part, initial));
  useEffect(() => keep(part, value), [part, value]);
  return [value, setValue];
}

/**
 * Once the page has drawn what was given back: the scroll positions and the keyboard's
 * place, unless `focusTaken` (the host asked to show an agent, which takes the keyboard).
 * Runs once per restore.
 */
export function restoreView(doc: Document = document, focusTaken = false): void {
  if (!viewPending) return;
  viewPending = false;
  for (const el of doc.querySelectorAll<HTMLElement>('[data-keep-scroll]')) {
    const top = given[`scroll:${el.dataset.keepScroll}`];
    if (typeof top === 'number') el.scrollTop = top;
  }
  const focus = given.focus as Where | undefined;
  if (!focusTaken && focus) findElement(focus, doc)?.focus({ preventScroll: true });
}

/** Where an element is, so that the next page can find its counterpart. */
export interface Where {
  id?: string;
  /** The agent card it is in, and its path from there. */
  session?: string;
  /** Child indexes from the card, else from the page's root. */
  path?: number[];
}

export function describeElement(el: Element, doc: Document = document): Where | null {
  if (el.id) return { id: el.id };
  const card = el.closest<HTMLElement>('[data-session]');
  const from = card ?? doc.getElementById('root');
  if (!from || !from.contains(el)) return null;
  const path: number[] = [];
  for (let at: Element = el; at !== from; at = at.parentElement!) {
    path.unshift([...at.parentElement!.children].indexOf(at));
  }
  return card ? { session: card.dataset.session, path } : { path };
}

export function findElement(where: Where, doc: Document = document): HTMLElement | null {
  if (where.id) return doc.getElementById(where.id);
  let at: Element | null = where.session
    ? [...doc.querySelectorAll<HTMLElement>('[data-session]')].find((c) => c.dataset.session === where.session) ?? null
    : doc.getElementById('root');
  for (const i of where.path ?? []) at = at?.children[i] ?? null;
  return at instanceof HTMLElement ? at : null;
}
