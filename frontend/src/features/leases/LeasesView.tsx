import { memo } from 'preact/compat';
import { useMemo } from 'preact/hooks';
import { usePageState } from '../../lib/pageState';
import { checkoutLabel, pathInRepo, stateClass, stateLabel, timeAgo } from '../../lib/format';
import { WALK, walkKeys } from '../../lib/keys';
import type { FileLease, HotFile } from '../../host/types';
import { Windowed } from '../../components/Windowed';
import { MuteButton } from '../../components/MuteButton';
import { useFocusFollows } from '../../lib/focus';
import { clashCounts, filterLeases, freeHotFiles, groupByRepo, type RepoGroup } from './leases';
import './leases.css';

interface Props {
  leases: FileLease[];
  states: ReadonlyMap<string, string>;
  hotFiles: HotFile[];
  /** Muted repositories; null on a host without notifications. */
  muted?: readonly string[] | null;
  onMute?: (repo: string, muted: boolean) => void;
}

export function LeasesView({ leases, states, hotFiles, muted = null, onMute = () => {} }: Props) {
  const [filter, setFilter] = usePageState('files.filter', '');
  const all = useMemo(() => groupByRepo(leases), [leases]);
  const groups = useMemo(() => (filter === '' ? all : groupByRepo(filterLeases(leases, filter))), [all, leases, filter]);
  const clashes = useMemo(() => clashCounts(hotFiles), [hotFiles]);
  const free = useMemo(() => freeHotFiles(hotFiles, leases), [hotFiles, leases]);
  const guesses = useMemo(() => tableTops(groups), [groups]);

  return (
    <section class="view" onKeyDown={(e) => walkKeys(e, e.currentTarget)}>
      <header class="view-head">
        <div class="eyebrow">Leases</div>
        <h1>
          Files <em>in hand</em>
        </h1>
        <p class="muted">
          {leases.length} held right now across {all.length} repos
        </p>
      </header>
      <input
        type="search"
        class="search"
        value={filter}
        placeholder="Filter by path or agent"
        aria-label="Filter files"
        aria-keyshortcuts="/"
        title="Filter files (/)"
        onInput={(e) => setFilter(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Escape' || filter === '') return;
          e.preventDefault();
          setFilter('');
        }}
      />
      {leases.length === 0 && (
        <p class="empty">No agent holds a file right now. Files are held only while an agent is mid-turn.</p>
      )}
      {groups.map((g, i) => (
        <section key={g.repo} class="group">
          <div class="group-title">
            <h2 class="group-head">{g.repo}</h2>
            <MuteButton repo={g.repo} muted={muted === null ? null : muted.includes(g.repo)} onMute={onMute} />
          </div>
          <LeaseTable group={g} states={states} clashes={clashes} guessTop={guesses[i]} />
        </section>
      ))}
      {free.length > 0 && (
        <section class="group">
          <h2 class="group-head">Contested lately, free now</h2>
          <div class="table" role="table" aria-label="Contested lately, free now">
            <HeadRow names={FREE_COLUMNS} />
            {free.map((h, i) => (
              <div
                key={`${h.resource} ${h.sessions?.length ?? 0} ${h.count} ${timeAgo(h.last)}`}
                class="trow"
                role="row"
                aria-label={[h.resource, `${h.sessions?.length ?? 0} agents`, `${h.count} clashes`, timeAgo(h.last)]
                  .filter((t) => t !== '')
                  .join(', ')}
                tabIndex={i === 0 ? 0 : -1}
                {...WALK}
              >
                <span class="path mono" role="cell">
                  {h.resource}
                </span>
                <span class="muted small clip" role="cell">
                  {h.sessions?.length ?? 0} agents
                </span>
                <span class="muted small" role="cell" />
                <span class="right muted small" role="cell">
                  <span class="pill warn">{h.count} clashes</span> {timeAgo(h.last)}
                </span>
              </div>
            ))}
          </div>
        </section>
      )}
    </section>
  );
}

// Rough places of the tables below the top of the main area, for their first drawing.
const HEAD_PX = 250; // view header and filter
const GROUP_HEAD_PX = 28;
const GROUP_GAP_PX = 18;

function tableTops(groups: readonly RepoGroup[]): number[] {
  let y = HEAD_PX;
  return groups.map((g) => {
    const top = y + GROUP_HEAD_PX;
    y = top + g.leases.length * ROW_HEIGHT + 2 + GROUP_GAP_PX;
    return top;
  });
}

interface TableProps {
  guessTop: number;
  group: RepoGroup;
  states: ReadonlyMap<string, string>;
  clashes: ReadonlyMap<string, number>;
}

function LeaseTable({ group, states, clashes, guessTop }: TableProps) {
  return (
    <Windowed
      guessTop={guessTop}
      class="table"
      role="table"
      aria-label={`Files held in ${group.repo}`}
      data-walk-list=""
      items={group.leases}
      estimate={ROW_HEIGHT}
      fixedHeight
      head={<HeadRow names={LEASE_COLUMNS} />}
    >
      {(l, i) => (
        // Rows hold no state of their own, so their place is identity enough.
        <LeaseRow
          key={i}
          first={i === 0}
          lease={l}
          state={states.get(l.session) ?? ''}
          clashes={clashes.get(l.resource) ?? 0}
          age={timeAgo(l.since)}
        />
      )}
    </Windowed>
  );
}

// Matches `.table > .trow` in the style sheet.
const ROW_HEIGHT = 42;

// The columns' names, for a screen reader only: the rows show what they hold plainly.
const LEASE_COLUMNS = ['File', 'Held by', 'Checkout', 'Clashes and time held'];
const FREE_COLUMNS = ['File', 'Agents', 'Checkout', 'Clashes and last clash'];

function HeadRow({ names }: { names: string[] }) {
  return (
    <div role="row" class="sr-only">
      {names.map((n) => (
        <span key={n} role="columnheader">
          {n}
        </span>
      ))}
    </div>
  );
}

interface RowProps {
  /** The table's first row is its stop in the tab order; the arrows walk on from there. */
  first: boolean;
  lease: FileLease;
  state: string;
  clashes: number;
  age: string;
}

function sameRow(a: RowProps, b: RowProps): boolean {
  return (
    a.first === b.first &&
    a.state === b.state &&
    a.clashes === b.clashes &&
    a.age === b.age &&
    a.lease.resource === b.lease.resource &&
    a.lease.session === b.lease.session &&
    a.lease.checkout === b.lease.checkout
  );
}

// Boards of thousands of leases arrive every refresh; unchanged rows skip their redraw.
const LeaseRow = memo(function LeaseRow({ first, lease, state, clashes, age }: RowProps) {
  const row = useFocusFollows<HTMLDivElement>();
  // A focusable row is named by what it shows, cell by cell (WebKitGTK and Chromium
  // both gave it no name); a new name draws a new row, which keeps the focus.
  const said = [
    pathInRepo(lease.resource),
    `${lease.session}, ${stateLabel(state)}`,
    checkoutLabel(lease.checkout),
    clashes > 0 ? `${clashes} clashes` : '',
    age,
  ]
    .filter((t) => t !== '')
    .join(', ');
  return (
    <div key={said} ref={row} class="trow" role="row" aria-label={said} tabIndex={first ? 0 : -1} {...WALK}>
      <span class="path mono" role="cell">
        {pathInRepo(lease.resource)}
      </span>
      <span class="holder" role="cell">
        <span class={`dot ${stateClass(state)}`} aria-hidden="true" />
        <span class="clip">{lease.session}</span>
        <span class="sr-only">, {stateLabel(state)}</span>
      </span>
      <span class="muted small clip" role="cell" title={lease.checkout}>
        {checkoutLabel(lease.checkout)}
      </span>
      <span class="right muted small" role="cell">
        {clashes > 0 && <span class="pill warn">{clashes} clashes</span>} {age}
      </span>
    </div>
  );
}, sameRow);
