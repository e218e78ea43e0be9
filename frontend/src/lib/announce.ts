// One polite voice for the whole page: views hand it short sentences and the
// frame's live region reads them out. Only what is handed over is spoken, so a
// redraw that repeats the same board says nothing.

export interface Announcement {
  text: string;
  /** Grows with every announcement, so that the same words said twice are read twice. */
  n: number;
  /** News the user did not ask for: the desktop window says it only while it has the focus. */
  whileFocused?: boolean;
}

type Listener = (a: Announcement) => void;

const listeners = new Set<Listener>();
let count = 0;

export function announce(text: string, opts: { whileFocused?: boolean } = {}): void {
  if (text === '') return;
  const a = { text, n: ++count, whileFocused: opts.whileFocused };
  listeners.forEach((l) => l(a));
}

export function onAnnounce(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
