import { useEffect, useState } from 'preact/hooks';
import { board, failureText } from '../../host/bridge';
import { usePageState } from '../../lib/pageState';
import { useCall } from '../../lib/useCall';
import type { Memory } from '../../host/types';
import { RECENT_LIMIT, currentRepo, memoryMeta } from './memories';
import './memories.css';

export function MemoriesView({ repos }: { repos: string[] }) {
  const [picked, setPicked] = usePageState('memory.repo', '');
  const [rules, setRules] = useState<string[] | null>(null);
  const [recent, setRecent] = useState<Memory[] | null>(null);
  const [query, setQuery] = usePageState('memory.search', '');
  // The search whose results show, asked again when the page comes back after a rest.
  const [searched, setSearched] = usePageState('memory.searched', '');
  const [results, setResults] = useState<Memory[] | null>(null);
  const [error, setError] = useState('');
  const rulesCall = useCall();
  const searchCall = useCall();
  const repo = currentRepo(picked, repos);
  const fail = (err: unknown) => setError(failureText(err));

  useEffect(() => {
    board.recent().then((list) => setRecent(list ?? []), fail);
    if (searched) run(searched);
  }, []);

  useEffect(() => {
    setRules(null);
    if (!repo) return;
    rulesCall.run(repo, (signal) => board.rules(repo, { signal }), (list) => setRules(list ?? []), fail);
    return () => rulesCall.drop(); // a reply for a repo that is no longer shown is dropped
  }, [repo]);

  function search(e: Event) {
    e.preventDefault();
    run(query);
  }

  function run(q: string) {
    searchCall.drop(); // only the latest search's reply is shown
    if (q.trim() === '') {
      setResults(null);
      setSearched('');
      return;
    }
    setSearched(q);
    searchCall.run(q, (signal) => board.search(q, { signal }), (list) => setResults(list ?? []), fail);
  }

  return (
    <section class="view">
      <header class="view-head">
        <div class="eyebrow">Long-term memory</div>
        <h1>
          What your agents <em>remember</em>
        </h1>
        <p class="muted">
          Every agent sees these rules at each prompt, and recalls these memories in any tool, on any machine.
        </p>
      </header>
      {error && (
        <div class="banner error" role="alert">
          {error}
        </div>
      )}
      <form class="search" role="search" onSubmit={search}>
        <input
          type="search"
          value={query}
          placeholder="Search memory: deploy day, cart rounding, why Postgres…"
          aria-label="Search memory"
          aria-keyshortcuts="/"
          title="Search memory (/)"
          onInput={(e) => setQuery(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key !== 'Escape' || (query === '' && !results)) return;
            e.preventDefault();
            searchCall.drop(); // a reply still on its way is for the search just cleared
            setQuery('');
            setResults(null);
          }}
        />
      </form>
      {results && (
        <section class="group" aria-label="Search results">
          <div class="label">
            {results.length > 0 ? 'Best matches for “' : 'Nothing remembered about “'}
            <span class="as-typed">{query}</span>”
          </div>
          <ul class="memories" role="list" aria-label="Search results">
            {results.map((m, i) => (
              <MemoryItem key={`${m.id}\u0000${i}`} memory={m} />
            ))}
          </ul>
        </section>
      )}

      <section class="group" aria-label="Rules">
        <div class="label">
          Rules{repos.length >= 2 ? ' for' : repo ? ` for ${repo}` : ''}
        </div>
        {repos.length >= 2 && (
          <div class="seg" role="group" aria-label="Repo">
            {repos.map((r) => (
              <button
                key={r}
                type="button"
                class={r === repo ? 'on' : undefined}
                aria-pressed={r === repo}
                onClick={() => setPicked(r)}
              >
                {r}
              </button>
            ))}
          </div>
        )}
        {!repo ? (
          <p class="empty">Rules show here for the repos your agents are working in.</p>
        ) : rules && rules.length === 0 ? (
          <p class="empty">
            No rules for {repo} yet. Tell any agent “never …” or “always …”, or run <code>npx varko-cli rules</code>.
          </p>
        ) : rules ? (
          <ol class="rules" role="list" aria-label={`Rules for ${repo}`}>
            {rules.map((r, i) => (
              <li key={i}>{r}</li>
            ))}
          </ol>
        ) : null}
      </section>

      <section class="group" aria-label="Remembered lately">
        <div class="label">Remembered lately</div>
        {recent && recent.length === 0 && <p class="empty">Nothing remembered yet.</p>}
        {recent && recent.length > 0 && (
          <ul class="memories" role="list" aria-label="Remembered lately">
            {recent.slice(0, RECENT_LIMIT).map((m, i) => (
              <MemoryItem key={`${m.id}\u0000${i}`} memory={m} />
            ))}
          </ul>
        )}
      </section>
    </section>
  );
}

function MemoryItem({ memory }: { memory: Memory }) {
  return (
    <li>
      <p>{memory.content}</p>
      <p class="muted small">{memoryMeta(memory)}</p>
    </li>
  );
}
