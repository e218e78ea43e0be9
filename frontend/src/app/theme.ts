// The appearance choice: the one thing the page stores.

import type { Theme } from '../host/types';

export const THEME_KEY = 'varko-theme';
export const THEMES: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'system', label: 'Auto' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
];
const lightQuery = '(prefers-color-scheme: light)';

/** The stored choice, taken as it is; "system" when nothing can be read. */
export function readTheme(storage: Storage | null = safeStorage()): Theme {
  try {
    return storage?.getItem(THEME_KEY) ?? 'system';
  } catch {
    return 'system';
  }
}

/** Any text other than "light" and "system" (when the system prefers light) gives the dark look. */
export function isLight(theme: Theme, systemPrefersLight: boolean): boolean {
  return theme === 'light' || (theme === 'system' && systemPrefersLight);
}

export function systemPrefersLight(): boolean {
  return typeof matchMedia === 'function' && matchMedia(lightQuery).matches;
}

/** Puts the look on the root element and stores the choice (a failed write is ignored). */
export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  root.classList.toggle('light', isLight(theme, systemPrefersLight()));
  try {
    safeStorage()?.setItem(THEME_KEY, theme);
  } catch {
    // storage full or forbidden: the choice simply does not survive a restart
  }
}

/** Calls `onChange` whenever the system's light/dark preference changes. */
export function watchSystemTheme(onChange: () => void): () => void {
  if (typeof matchMedia !== 'function') return () => {};
  const mq = matchMedia(lightQuery);
  mq.addEventListener('change', onChange);
  return () => mq.removeEventListener('change', onChange);
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}
