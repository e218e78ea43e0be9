import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import markUrl from '../assets/varko-mark.png';
import { AgentsView, type FocusRequest } from '../features/agents/AgentsView';
import { ShareSwitch } from '../components/ShareSwitch';
import { pendingApproval } from '../features/agents/agents';
import { deriveBoard, reposOf, stillWaiting } from './board';
import { agentFromHash, board as host, on, onAgents, onFocusAgent } from '../host/bridge';
import { ConflictsView } from '../features/conflicts/ConflictsView';
import { WAITING, connectionWords, timeAgo } from '../lib/format';
import { LeasesView } from '../features/leases/LeasesView';
import { MemoriesView } from '../features/memories/MemoriesView';
import { PauseControl } from '../features/quiet/PauseControl';
import { StartAtLoginSwitch } from '../features/quiet/StartAtLoginSwitch';
import { useQuiet } from '../features/quiet/quiet';
import { useCall } from '../lib/useCall';
import { THEMES, applyTheme, readTheme, watchSystemTheme } from './theme';
import type { Agent, Conflicts, Connection, Snapshot, Tab, Theme } from '../host/types';
import { announce } from '../lib/announce';
import { LiveRegion } from './LiveRegion';
import { PANEL_ID, ViewTabs, tabId, type TabInfo } from './ViewTabs';
import { onVisibilityChange, pageVisible, reportDrawOnShow, reportDrawOnStart } from '../lib/visibility';
import { restoreView, usePageState } from '../lib/pageState';
import { useViewKeys } from './viewKeys';
import './app.css';

export const DEFAULT_HOURS = 720;

export function statusLine(board: Snapshot | null, now?: number, connection?: Connection | null): string {
  if (!board) return 'connecting…';
  const age = timeAgo(board.at, now);
  // The host's board before its first refresh carries the zero time.
  const line = age ? `updated ${age} ago` : 'updated just now';
  // The same words as the status-bar item's tooltip.
  const words = connectionWords(connection, now);
  return words ? `${line} · ${words}` : line;
}

export function App() {
  const [board, setBoard] = useState<Snapshot | null>(null);
  // The view and the period come back with the page after a rest, as do the views' own choices.
  const [tab, setTab] = usePageState<Tab>('view', 'agents');
  const [hours, setHours] = usePageState('period', DEFAULT_HOURS);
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
    // A page back from a rest scrolls and puts the keyboard where the last one had them,
    // once its first board is drawn (long lists place their rows in the next frame); an
    // agent the host asked to show keeps the keyboard.
    if (board) requestAnimationFrame(() => restoreView(document, focusSeq.current > 0));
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

  // The host says who began waiting; the page announces exactly those. News that comes
  // while the page is hidden is kept, and on show the agents that still wait are said.
  const news = useRef<Agent[]>([]);
  useEffect(
    () =>
      on('waiting', (agents) => {
        news.current = news.current.concat(agents);
        if (visibleNow.current) sayNews();
      }),
    [],
  );
  function sayNews() {
    const agents = stillWaiting(news.current, latest.current);
    news.current = [];
    // Said in the window only while it has the focus; the desktop notification tells the rest.
    announce(agents.map(waitingSentence).join(' '), { whileFocused: true });
  }

  const [connection, setConnection] = useState<Connection | null>(null);
  useEffect(() => on('connection', setConnection), []);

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
    // A page back from a rest has the latest board already; one that starts shown notes
    // when it is on screen.
    if (visibleNow.current && !pushed) ask();
    if (visibleNow.current) reportDrawOnStart(() => latest.current?.at, () => drawnAt.current);
    const stopVisibility = onVisibilityChange((shown) => {
      visibleNow.current = shown;
      setVisible(shown);
      if (!shown) return;
      if (latest.current) setBoard(latest.current);
      else ask();
      sayNews();
      reportDrawOnShow(() => latest.current?.at, () => drawnAt.current);
    });
    return () => {
      stopAgents();
      stopVisibility();
    };
  }, []);

  // A fresh report for every period and every new board, while the page is seen. A reply
  // is shown only if no later request has been answered; a new period supersedes the
  // requests for the one left.
  const reportCall = useCall();
  const at = board?.at;
  useEffect(() => {
    // The page may have been hidden since this render.
    if (!visibleNow.current) return;
    reportCall.run(hours, (signal) => host.conflicts(hours, { signal }), setReport);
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

  useViewKeys(tabs, setTab);

  return (
    <div class="shell">
      <nav class="nav" aria-label="Views" data-keep-scroll="nav">
        <div class="brand">
          <img src={markUrl} alt="" width={22} height={22} />
          varko
        </div>
        <ViewTabs tabs={tabs} selected={tab} onSelect={setTab} />
        <div class="nav-foot">
          <ShareSwitch at={board?.at ?? null} />
          <StartAtLoginSwitch quiet={quiet} />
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
          <div class="status">{statusLine(board, undefined, connection)}</div>
        </div>
      </nav>
      <main class="main" data-keep-scroll="main">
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
  return command ? `${a.session} is ${WAITING} to approve ${command}.` : `${a.session} is ${WAITING}.`;
}

// Repos are worked out only while the Memory tab shows.
function Memories({ view }: { view: ReturnType<typeof deriveBoard> }) {
  const repos = useMemo(() => reposOf(view), [view]);
  return <MemoriesView repos={repos} />;
}
