import { useLayoutEffect, useRef } from 'preact/hooks';
import type { Tab } from '../host/types';
import { stepIndex } from '../lib/keys';

export interface TabInfo {
  id: Tab;
  label: string;
  count: number;
  alert: number;
}

/** What an alert badge counts, for those who cannot tell it from the count by its colour. */
const alertWords: Partial<Record<Tab, string>> = { agents: 'waiting', conflicts: 'blocked now' };

export const PANEL_ID = 'view-panel';
export const tabId = (id: Tab) => `tab-${id}`;

/** The text a tab's badges stand for; the Memory tab's count is always 0 and says nothing. */
export function badgeText(t: TabInfo): string {
  if (t.id === 'memory') return '';
  const alert = t.alert > 0 ? `, ${t.alert} ${alertWords[t.id] ?? 'alerts'}` : '';
  return `${t.count}${alert}`;
}

interface Props {
  tabs: readonly TabInfo[];
  selected: Tab;
  onSelect: (id: Tab) => void;
}

/**
 * The views as a vertical tab list: one tab stop (the selected tab), the arrow keys,
 * Home and End move between the tabs and select them; Alt+1 to Alt+4 (and the digit keys
 * outside text fields) do the same from anywhere on the page (the frame listens for those).
 */
export function ViewTabs({ tabs, selected, onSelect }: Props) {
  const list = useRef<HTMLDivElement>(null);
  // A tab whose counts change is drawn anew (see below); the focus stays on it.
  const focusedTab = useRef<string | null>(null);
  const a = typeof document !== 'undefined' ? document.activeElement : null;
  focusedTab.current = a && list.current?.contains(a) ? a.id : null;
  useLayoutEffect(() => {
    const id = focusedTab.current;
    if (id && document.activeElement?.id !== id) document.getElementById(id)?.focus({ preventScroll: true });
  });

  function onKeyDown(e: KeyboardEvent) {
    const at = tabs.findIndex((t) => t.id === selected);
    const to = stepIndex(e.key, at, tabs.length, true);
    if (to === null || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    onSelect(tabs[to].id);
    list.current?.querySelector<HTMLElement>(`#${tabId(tabs[to].id)}`)?.focus();
  }

  return (
    <div ref={list} class="tabs" role="tablist" aria-label="Views" aria-orientation="vertical" onKeyDown={onKeyDown}>
      {tabs.map((t, i) => {
        const on = t.id === selected;
        const said = badgeText(t);
        return (
          // Keyed by what it says: WebKitGTK reports no change of a name, so a reader
          // meets a new tab with the new counts instead of the first ones it read.
          <button
            key={`${t.id} ${said}`}
            id={tabId(t.id)}
            type="button"
            role="tab"
            class={on ? 'tab on' : 'tab'}
            aria-selected={on}
            // Only the selected tab controls the panel: WebKitGTK reports every tab that
            // controls the panel holding the focus as selected.
            aria-controls={on ? PANEL_ID : undefined}
            aria-keyshortcuts={`Alt+${i + 1} ${i + 1}`}
            // The key, not the tooltip, describes the tab: "Files (3)" read after the
            // name sounds like a second count.
            aria-describedby={keyHintId(t.id)}
            tabIndex={on ? 0 : -1}
            title={`${t.label} (${i + 1})`}
            onClick={() => onSelect(t.id)}
          >
            <span>{t.label}</span>
            <span class="counts" aria-hidden="true">
              {t.alert > 0 && <span class="badge alert">{t.alert}</span>}
              <span class="badge">{t.count}</span>
            </span>
            {said && <span class="sr-only">{` (${said})`}</span>}
          </button>
        );
      })}
      <div hidden>
        {tabs.map((t, i) => (
          <span key={t.id} id={keyHintId(t.id)}>{`Alt+${i + 1} from anywhere`}</span>
        ))}
      </div>
    </div>
  );
}

const keyHintId = (id: Tab) => `tab-key-${id}`;
