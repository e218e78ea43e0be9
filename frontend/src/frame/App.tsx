import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import markUrl from '../assets/varko-mark.png';
import { AgentsView, type FocusRequest } from '../agents/AgentsView';
import { ShareSwitch } from '../agents/ShareSwitch';
import { pendingApproval } from '../agents/agents';
import { deriveBoard, newlyWaiting, reposOf } from '../board';
import { agentFromHash, board as host, onAgents, onFocusAgent } from '../bridge';
import { ConflictsView } from '../conflicts/ConflictsView';
import { timeAgo } from '../format';
import { LeasesView } from '../leases/LeasesView';
import { MemoriesView } from '../memories/MemoriesView';
import { PauseControl } from '../quiet/PauseControl';
import { useQuiet } from '../quiet/quiet';
import { replyOrder } from '../replies';
import { THEMES, applyTheme, readTheme, watchSystemTheme } from '../theme';
import type { Conflicts, Snapshot, Tab, Theme } from '../types';
import { announce } from './announce';
import { isPlainKey, isTextEntry } from './keys';
import { LiveRegion } from './LiveRegion';
import { PANEL_ID, ViewTabs, tabId, type TabInfo } from './ViewTabs';
import { onVisibilityChange, pageVisible, reportDrawOnShow } from './visibility';

export const DEFAULT_HOURS = 720;

export function statusLine(board: Snapshot | null, now?: number): string {
  if (!board) return 'connecting…';
  const age = timeAgo(board.at, now);
  // The host's board before its first refresh carries the zero time.
  return age ? `updated ${age} ago` : 'updated just now';
}

export function App() {
  const [board, setBoard] = useState<Snapshot | null>(null);
  const [tab, setTab] = useState<Tab>('agents');
  const [hours, setHours] = useState(DEFAULT_HOURS);
  const [report, setReport] = useState<Conflicts | null>(null);
  const [theme, setTheme] = useState<Theme>(() => readTheme());
  const view = useMemo(() => deriveBoard(board), [board]);
  const quiet = useQuiet();


  // While the page is hidden only the latest board is kept, and nothing is drawn or asked
  // for; showing the page draws that board in the same frame.
  const [visible, setVisible] = useState(pageVisible);
  const visibleNow = useRef(visible);
  const latest = useRef<Snapshot | null>(null);
  const drawnAt = useRef<string | undefined>(undefined);
  useLayoutEffect(() => {
    drawnAt.current = board?.at;
  }, [board]);

  // The agent the host (or the address's #agent=) asks to show: the Agents view opens
  // on it once a refreshed board is here to look it up in. The request may come before the
  // page hears that it is shown again, so the latest board kept while hidden is drawn with
  // it: the agent is looked up where it is, not in the board drawn before the window hid.
  const [focus, setFocus] = useState<FocusRequest | null>(null);
  const focusSeq = useRef(0);
  useEffect(() => {
    const show = (session: string) => {
      if (latest.current) setBoard(latest.current);
      setTab('agents');
      setFocus({ session, seq: ++focusSeq.current });
    };
    const fromAddress = agentFromHash(typeof location !== 'undefined' ? location.hash : '');
    if (fromAddress) show(fromAddress);
    return onFocusAgent(show);
  }, []);
  const refreshed = !!board && !board.at.startsWith('0001');

  // Agents that start waiting are announced once; the first board only sets the baseline.
  const waitingBefore = useRef<ReadonlySet<string> | null>(null);
  useEffect(() => {
    if (!board) return;
    const fresh = newlyWaiting(waitingBefore.current, view.agents);
    waitingBefore.current = new Set(view.agents.filter((a) => a.state === 'waiting for you').map((a) => a.session));
    announce(fresh.map(waitingSentence).join(' '));
  }, [view]);

  useEffect(() => {
    let pushed = false;
    const take = (snapshot: Snapshot) => {
      latest.current = snapshot;
      if (visibleNow.current) setBoard(snapshot);
    };
    const stopAgents = onAgents((snapshot) => {
      pushed = true;
      take(snapshot);
    });
    // The first reply must not overwrite a newer board that was pushed meanwhile.
    const ask = () =>
      host.agents().then(
        (snapshot) => pushed || take(snapshot),
        () => {},
      );
    visibleNow.current = pageVisible();
    if (visibleNow.current) ask();
    const stopVisibility = onVisibilityChange((shown) => {
      visibleNow.current = shown;
      setVisible(shown);
      if (!shown) return;
      if (latest.current) setBoard(latest.current);
      else ask();
      reportDrawOnShow(() => latest.current?.at, () => drawnAt.current);
    });
    return () => {
      stopAgents();
      stopVisibility();
    };
  }, []);

  // A fresh report for every period and every new board, while the page is seen. A reply
  // is shown only if no later request has been answered and it is for the period now chosen.
  const hoursNow = useRef(hours);
  hoursNow.current = hours;
  const [reportReplies] = useState(replyOrder);
  const at = board?.at;
  useEffect(() => {
    // The page may have been hidden since this render.
    if (!visibleNow.current) return;
    const fresh = reportReplies.ask();
    const forHours = hours;
    host.conflicts(hours).then(
      (r) => {
        if (forHours === hoursNow.current && fresh()) setReport(r);
      },
      () => {},
    );
  }, [hours, at, visible]);

  useEffect(() => {
    applyTheme(theme);
    return watchSystemTheme(() => applyTheme(theme));
  }, [theme]);

  const tabs: TabInfo[] = [
    { id: 'agents', label: 'Agents', count: view.agents.length, alert: view.waiting },
    { id: 'memory', label: 'Memory', count: 0, alert: 0 },
    { id: 'files', label: 'Files', count: view.leases.length, alert: 0 },
    {
      id: 'conflicts',
      label: 'Conflicts',
      count: report?.total ?? 0,
      alert: report?.blockedNow?.length ?? 0,
    },
  ];

  // 1 to 4 pick a view and "/" goes to the view's filter or search field, from
  // anywhere but a text field, where the keys are typed.
  const order = useRef(tabs);
  order.current = tabs;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || !isPlainKey(e) || isTextEntry(e.target)) return;
      const n = ['1', '2', '3', '4'].indexOf(e.key);
      if (n >= 0) {
        e.preventDefault();
        const id = order.current[n].id;
        setTab(id);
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

  return (
    <div class="shell">
      <nav class="nav" aria-label="Views">
        <div class="brand">
          <img src={markUrl} alt="" width={22} height={22} />
          varko
        </div>
        <ViewTabs tabs={tabs} selected={tab} onSelect={setTab} />
        <div class="nav-foot">
          <ShareSwitch at={board?.at ?? null} />
          <PauseControl quiet={quiet} />
          <div class="seg theme" role="group" aria-label="Appearance">
            {THEMES.map((t) => (
              <button
                key={t.value}
                type="button"
                class={t.value === theme ? 'on' : undefined}
                aria-pressed={t.value === theme}
                onClick={() => setTheme(t.value)}
              >
                {t.label}
              </button>
            ))}
          </div>
          <div class="status">{statusLine(board)}</div>
        </div>
      </nav>
      <main class="main">
        {board?.signedOut && (
          <div class="banner" role="status">
            Not connected. Run <code>npx varko-cli connect</code> in a terminal, then reopen Varko.
          </div>
        )}
        {board?.error && (
          <div class="banner error" role="alert">
            {board.error}
          </div>
        )}
        <div id={PANEL_ID} role="tabpanel" aria-labelledby={tabId(tab)}>
          {tab === 'agents' && (
            <AgentsView
              agents={view.agents}
              focus={refreshed ? focus : null}
              muted={quiet.state?.muted ?? null}
              onMute={quiet.mute}
            />
          )}
          {tab === 'memory' && <Memories view={view} />}
          {tab === 'files' && (
            <LeasesView
              leases={view.leases}
              states={view.states}
              hotFiles={report?.hotFiles ?? EMPTY}
              muted={quiet.state?.muted ?? null}
              onMute={quiet.mute}
            />
          )}
          {tab === 'conflicts' && (
            <ConflictsView report={report} hours={hours} setHours={setHours} states={view.states} />
          )}
        </div>
        <LiveRegion />
      </main>
    </div>
  );
}

const EMPTY: never[] = [];

function waitingSentence(a: { session: string; state: string; task: string }): string {
  const command = pendingApproval(a);
  return command ? `${a.session} is waiting for you to approve ${command}.` : `${a.session} is waiting for you.`;
}

// Repos are worked out only while the Memory tab shows.
function Memories({ view }: { view: ReturnType<typeof deriveBoard> }) {
  const repos = useMemo(() => reposOf(view), [view]);
  return <MemoriesView repos={repos} />;
}
