import { memo } from 'preact/compat';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { stateClass } from '../../lib/format';
import type { Agent } from '../../host/types';
import { Windowed } from '../../components/Windowed';
import { MuteButton } from '../../components/MuteButton';
import { WALK, walkKeys } from '../../lib/keys';
import { usePageState } from '../../lib/pageState';
import { useFocusFollows } from '../../lib/focus';
import { ActivityFeeds } from './ActivityFeeds';
import { MessageForm } from '../../components/MessageForm';
import { pendingApproval, sideText, stateCounts } from './agents';
import './agents.css';

/** A request to show one agent; a new `seq` asks again for the same agent. */
export interface FocusRequest {
  session: string;
  seq: number;
}

interface Props {
  agents: Agent[];
  /** The agent the host asked to show, once the board is known. */
  focus?: FocusRequest | null;
  /** Muted repositories; null on a host without notifications. */
  muted?: readonly string[] | null;
  onMute?: (repo: string, muted: boolean) => void;
}

export function AgentsView({ agents, focus = null, muted = null, onMute = noMute }: Props) {
  // A session name, so the card opens again if its agent leaves and comes back (or the
  // page after a rest).
  const [expanded, setExpanded] = usePageState('card', '');
  const [left, setLeft] = useState('');
  const { working, waiting, other } = stateCounts(agents);
  const toggle = useCallback((session: string) => setExpanded((cur) => (cur === session ? '' : session)), []);
  // The latest callback, behind one that never changes, so cards keep skipping redraws.
  const muteNow = useRef(onMute);
  muteNow.current = onMute;
  const mute = useCallback((repo: string, on: boolean) => muteNow.current(repo, on), []);

  // A focus request opens that agent's card, then (once drawn) scrolls to it and gives
  // it the keyboard; an agent no longer on the board gets a note instead.
  const list = useRef<HTMLDivElement>(null);
  const reveal = useRef('');
  const [revealIndex, setRevealIndex] = useState<number | undefined>(undefined);
  useEffect(() => {
    if (!focus) return;
    const index = agents.findIndex((a) => a.session === focus.session);
    if (index < 0) {
      setLeft(focus.session);
      return;
    }
    setLeft('');
    setExpanded(focus.session);
    setRevealIndex(index);
    reveal.current = focus.session;
  }, [focus]);
  useLayoutEffect(() => {
    if (!reveal.current || !list.current) return;
    const card = [...list.current.querySelectorAll<HTMLElement>('.card')].find(
      (c) => c.dataset.session === reveal.current,
    );
    const row = card?.querySelector<HTMLElement>('.row');
    if (!row) return; // not drawn yet (a long list places it after this commit)
    reveal.current = '';
    setRevealIndex(undefined);
    card!.scrollIntoView?.({ block: 'nearest' });
    row.focus({ preventScroll: true });
  });

  // Arrows walk the cards' rows; Escape closes the open card and leaves the focus on its row.
  function onKeyDown(e: KeyboardEvent) {
    if (walkKeys(e, e.currentTarget as HTMLElement) || e.key !== 'Escape' || !expanded) return;
    const open = (e.currentTarget as HTMLElement).querySelector<HTMLElement>('.card.open > .row');
    e.preventDefault();
    setExpanded('');
    open?.focus();
  }

  return (
    <section class="view" onKeyDown={onKeyDown}>
      <header class="view-head">
        <div class="eyebrow">
          <span class="live" aria-hidden="true" />
          Live board
        </div>
        <h1>
          Your <em>agents</em>
        </h1>
        <p class="muted">
          {working} working · {waiting} waiting for you · {other} other
        </p>
      </header>
      {left && (
        <p class="note left" role="status">
          <strong>{left}</strong> has left the board.
        </p>
      )}
      {agents.length === 0 ? (
        <p class="empty">No agents are active right now.</p>
      ) : (
        <div ref={list}>
          <Windowed
            as="ul"
            // A list styled without bullets is no list to WebKitGTK unless it says so.
            role="list"
            aria-label="Agents"
            class="cards"
            data-walk-list=""
            items={agents}
            itemKey={(a) => a.session}
            estimate={CARD_HEIGHT}
            gap={8}
            guessTop={130}
            reveal={revealIndex}
          >
            {(a) => (
              <AgentCard
                key={a.session}
                agent={a}
                side={sideText(a)}
                open={expanded === a.session}
                onToggle={toggle}
                muted={muted === null ? null : !!a.repo && muted.includes(a.repo)}
                onMute={mute}
              />
            )}
          </Windowed>
        </div>
      )}
    </section>
  );
}

const CARD_HEIGHT = 84;

function noMute() {}

interface CardProps {
  agent: Agent;
  side: string;
  open: boolean;
  onToggle: (session: string) => void;
  muted: boolean | null;
  onMute: (repo: string, muted: boolean) => void;
}

function sameCard(a: CardProps, b: CardProps): boolean {
  const x = a.agent;
  const y = b.agent;
  return (
    a.open === b.open &&
    a.side === b.side &&
    a.muted === b.muted &&
    a.onMute === b.onMute &&
    a.onToggle === b.onToggle &&
    x.session === y.session &&
    x.state === y.state &&
    x.repo === y.repo &&
    x.task === y.task &&
    x.since === y.since &&
    sameList(x.files, y.files)
  );
}

function sameList(a: string[] | null, b: string[] | null): boolean {
  if (a === b) return true;
  const x = a ?? [];
  const y = b ?? [];
  return x.length === y.length && x.every((v, i) => v === y[i]);
}

// Every refresh brings new objects; cards whose text is unchanged skip their redraw.
const AgentCard = memo(function AgentCard({ agent, side, open, onToggle, muted, onMute }: CardProps) {
  const approval = pendingApproval(agent);
  const files = agent.files ?? [];
  const row = useFocusFollows<HTMLButtonElement>();
  // Everything the row's name is made of: a new name draws a new row (see useFocusFollows).
  const said = [agent.state, agent.repo, agent.task, side, muted].join('\u0000');
  return (
    <li class={open ? 'card open' : 'card'} data-session={agent.session}>
      <button
        key={said}
        ref={row}
        type="button"
        class="row"
        {...WALK}
        aria-expanded={open}
        onClick={() => onToggle(agent.session)}
      >
        <span class={`dot ${stateClass(agent.state)}`} aria-hidden="true" />
        <span class="who">
          <strong class="name">{agent.session}</strong>
          <span class="muted small line">
            {agent.state || 'no status (MCP tools only)'}
            {agent.repo ? ` · ${agent.repo}` : ''}
            {muted && <span class="pill">muted</span>}
          </span>
          {agent.task && !approval && <span class="task">{agent.task}</span>}
        </span>
        <span class="side">{side}</span>
      </button>
      {approval && (
        <div class="approval" role="group" aria-label={`Waiting to approve ${approval}`}>
          <code>{approval}</code>
          <span class="muted small">Approve or deny on your phone, or in the terminal running it.</span>
        </div>
      )}
      {open && (
        <div class="detail">
          {files.length > 0 && (
            <>
              <div class="label">Holds</div>
              {files.map((f, i) => (
                <div key={i} class="mono small">
                  {f}
                </div>
              ))}
            </>
          )}
          {muted !== null && agent.repo && (
            <div class="mute-row muted small">
              Notifications about {agent.repo}: <MuteButton repo={agent.repo} muted={muted} onMute={onMute} />
            </div>
          )}
          <ActivityFeeds session={agent.session} />
          <MessageForm to={agent.session} />
        </div>
      )}
    </li>
  );
}, sameCard);
