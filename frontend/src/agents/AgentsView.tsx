import { memo } from 'preact/compat';
import { useCallback, useState } from 'preact/hooks';
import { stateClass } from '../format';
import type { Agent } from '../types';
import { Windowed } from '../frame/Windowed';
import { WALK, walkKeys } from '../frame/keys';
import { ActivityFeeds } from './ActivityFeeds';
import { MessageForm } from './MessageForm';
import { pendingApproval, sideText, stateCounts } from './agents';

export function AgentsView({ agents }: { agents: Agent[] }) {
  // A session name, so the card opens again if its agent leaves and comes back.
  const [expanded, setExpanded] = useState('');
  const { working, waiting, other } = stateCounts(agents);
  const toggle = useCallback((session: string) => setExpanded((cur) => (cur === session ? '' : session)), []);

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
      {agents.length === 0 ? (
        <p class="empty">No agents are active right now.</p>
      ) : (
        <Windowed as="ul" class="cards" data-walk-list="" items={agents} itemKey={(a) => a.session} estimate={CARD_HEIGHT} gap={8} guessTop={130}>
          {(a) => (
            <AgentCard
              key={a.session}
              agent={a}
              side={sideText(a)}
              open={expanded === a.session}
              onToggle={toggle}
            />
          )}
        </Windowed>
      )}
    </section>
  );
}

const CARD_HEIGHT = 84;

interface CardProps {
  agent: Agent;
  side: string;
  open: boolean;
  onToggle: (session: string) => void;
}

function sameCard(a: CardProps, b: CardProps): boolean {
  const x = a.agent;
  const y = b.agent;
  return (
    a.open === b.open &&
    a.side === b.side &&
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
const AgentCard = memo(function AgentCard({ agent, side, open, onToggle }: CardProps) {
  const approval = pendingApproval(agent);
  const files = agent.files ?? [];
  return (
    <li class={open ? 'card open' : 'card'}>
      <button type="button" class="row" {...WALK} aria-expanded={open} onClick={() => onToggle(agent.session)}>
        <span class={`dot ${stateClass(agent.state)}`} aria-hidden="true" />
        <span class="who">
          <strong class="name">{agent.session}</strong>
          <span class="muted small line">
            {agent.state || 'no status (MCP tools only)'}
            {agent.repo ? ` · ${agent.repo}` : ''}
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
          <ActivityFeeds session={agent.session} />
          <MessageForm to={agent.session} />
        </div>
      )}
    </li>
  );
}, sameCard);
