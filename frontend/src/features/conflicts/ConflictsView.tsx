import { timeAgo, outcomeLabel } from '../../lib/format';
import { MessageForm } from '../../components/MessageForm';
import type { Conflicts } from '../../host/types';
import { ClashMap } from './ClashMap';
import {
  PERIODS,
  TIMELINE_LIMIT,
  blockedPreset,
  hotMeters,
  mostContested,
  outcomeTriple,
  shortCommand,
} from './conflicts';
import './conflicts.css';

interface Props {
  report: Conflicts | null;
  hours: number;
  setHours: (hours: number) => void;
  states: ReadonlyMap<string, string>;
}

export function ConflictsView({ report, hours, setHours, states }: Props) {
  if (!report) {
    return (
      <section class="view">
        <p class="empty">Reading the coordination log…</p>
      </section>
    );
  }
  const blocked = report.blockedNow ?? [];
  const hot = report.hotFiles ?? [];
  const recent = report.recent ?? [];

  return (
    <section class="view">
      <header class="view-head split">
        <div class="view-head">
          <div class="eyebrow">Coordination log</div>
          <h1>
            Clashes <em>stopped</em>
          </h1>
          <p class="muted">
            Where agents on your machines ran into each other. Varko stopped each one before it became an overwrite.
          </p>
        </div>
        <div class="seg" role="group" aria-label="Time window">
          {PERIODS.map((p) => (
            <button
              key={p.hours}
              type="button"
              class={p.hours === hours ? 'on' : undefined}
              aria-pressed={p.hours === hours}
              onClick={() => p.hours !== hours && setHours(p.hours)}
            >
              {p.label}
            </button>
          ))}
        </div>
      </header>

      <div class="stats">
        <Stat caption="Blocked now" value={String(blocked.length)} cls={blocked.length > 0 ? 'no' : undefined} />
        <Stat caption="Clashes stopped" value={String(report.total ?? 0)} />
        <Stat caption="Refused · waited · worktree" value={outcomeTriple(report.byOutcome)} cls="small-v" />
        <Stat caption="Most contested" value={mostContested(hot)} cls="small-v" />
      </div>

      {blocked.length > 0 && (
        <section class="group">
          <h2 class="group-head" id="blocked-head">
            Blocked right now
          </h2>
          <ul class="cards" role="list" aria-labelledby="blocked-head">
            {blocked.map((e) => (
              <li key={`${e.session}\u0000${e.resource ?? ''}`} class="card blocked">
                <div class="detail pad">
                  <p>
                    <span class="sr-only">Blocked: </span>
                    <strong>{e.session}</strong> can't edit <span class="mono">{e.resource ?? ''}</span>
                    {e.holder ? (
                      <>
                        : <strong>{e.holder}</strong> holds it.{' '}
                      </>
                    ) : (
                      // Refusals and rate limits recorded without a holder name nobody.
                      ' right now. '
                    )}
                    <span class="muted">{timeAgo(e.t)} ago</span>
                  </p>
                  <MessageForm to={e.holder ?? ''} preset={blockedPreset(e)} />
                </div>
              </li>
            ))}
          </ul>
        </section>
      )}

      <div class="two">
        <section class="group">
          <h2 class="group-head">Who runs into whom</h2>
          <ClashMap pairs={report.pairs ?? []} states={states} />
        </section>
        <section class="group">
          <h2 class="group-head" id="hot-head">
            Hot files
          </h2>
          {hot.length === 0 ? (
            <p class="muted">No clashes in this window.</p>
          ) : (
            <ol class="hot" role="list" aria-labelledby="hot-head">
              {hotMeters(hot).map(({ file, percent }) => (
                <li key={file.resource}>
                  <span class="mono clip">{file.resource}</span>
                  <span class="meter" aria-hidden="true">
                    <span style={{ width: `${percent}%` }} />
                  </span>
                  <span class="num">{file.count}</span>
                </li>
              ))}
            </ol>
          )}
        </section>
      </div>

      <section class="group">
        <h2 class="group-head" id="timeline-head">
          Timeline
        </h2>
        {recent.length === 0 ? (
          <p class="muted">Nothing in this window.</p>
        ) : (
          <ul class="timeline" role="list" aria-labelledby="timeline-head">
            {recent.slice(0, TIMELINE_LIMIT).map((e, i) => {
              const { label, tone } = outcomeLabel(e.outcome);
              return (
                <li key={i}>
                  <span class="time">{timeAgo(e.t)}</span>
                  <span class={`pill ${tone}`}>{label}</span>
                  <span class="small">
                    <strong>{e.session}</strong>
                    {e.resource && (
                      <>
                        {' on '}
                        <span class="mono">{e.resource}</span>
                      </>
                    )}
                    {e.holder && (
                      <>
                        {' held by '}
                        <strong>{e.holder}</strong>
                      </>
                    )}
                    {e.command && (
                      <>
                        {' · '}
                        <span class="mono">{shortCommand(e.command)}</span>
                      </>
                    )}
                  </span>
                </li>
              );
            })}
          </ul>
        )}
      </section>
    </section>
  );
}

function Stat({ caption, value, cls }: { caption: string; value: string; cls?: string }) {
  // WebKitGTK dropped the caption and kept the bare figure: the tile is a group named by
  // its caption (as written: the caption's capitals are only its style).
  return (
    <div class="stat" role="group" aria-label={caption}>
      <span class="caption">{caption}</span>
      <span class={cls ? `value ${cls}` : 'value'} title={value}>
        {value}
      </span>
    </div>
  );
}
