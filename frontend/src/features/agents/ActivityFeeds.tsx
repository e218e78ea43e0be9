import { useEffect, useState } from 'preact/hooks';
import { board, failureText } from '../../host/bridge';
import type { CallOptions } from '../../host/operations';
import { timeAgo } from '../../lib/format';
import { usePageVisible } from '../../lib/visibility';
import { useCall } from '../../lib/useCall';
import { localActivityLabel } from './agents';

export const FEED_INTERVAL_MS = 3000;

interface Feed<T> {
  lines: T[];
  error: string;
}

/**
 * Polls one of the session's feeds while shown and the page is seen; showing the page asks
 * at once. A reply older than the one shown is dropped.
 */
function useFeed<T>(
  read: (session: string, options: CallOptions) => Promise<T[] | null>,
  session: string,
): Feed<T> {
  const [feed, setFeed] = useState<Feed<T>>({ lines: [], error: '' });
  const visible = usePageVisible();
  const calls = useCall();
  useEffect(() => {
    if (!visible) return;
    const ask = () =>
      calls.run(
        session,
        (signal) => read(session, { signal }),
        (lines) => setFeed({ lines: lines ?? [], error: '' }),
        (err) => setFeed((prev) => ({ lines: prev.lines, error: failureText(err) })),
      );
    ask();
    const timer = setInterval(ask, FEED_INTERVAL_MS);
    return () => {
      calls.drop();
      clearInterval(timer);
    };
  }, [read, session, visible]);
  return feed;
}

export function ActivityFeeds({ session }: { session: string }) {
  const local = useFeed(board.localActivity, session);
  const shared = useFeed(board.activity, session);

  return (
    <>
      <div class="label">Activity on this computer</div>
      {local.error ? (
        <p class="muted small">Couldn’t load local activity: {local.error}</p>
      ) : local.lines.length === 0 ? (
        <p class="muted small">
          No local activity recorded yet. Turn and tool-category events from Varko-connected agents appear here;
          this feed stores no prompts, command text, paths, or file contents.
        </p>
      ) : (
        <div class="activity" aria-label="Activity on this computer">
          {local.lines.map((line, i) => (
            <div key={i} class="mono muted">
              › {timeAgo(line.t)} · {localActivityLabel(line)}
            </div>
          ))}
        </div>
      )}

      <div class="label">
        Shared activity from <code>varko run</code>
      </div>
      {shared.error ? (
        <p class="muted small">Couldn’t load shared activity: {shared.error}</p>
      ) : shared.lines.length === 0 ? (
        <p class="muted small">
          No shared activity. Turn sharing on before starting a <code>varko run</code>; direct Claude/Codex sessions
          aren’t uploaded.
        </p>
      ) : (
        <div class="activity" aria-label="Shared activity">
          {shared.lines.map((line, i) =>
            line.kind === 'step' ? (
              <div key={i} class="mono muted">
                › {line.text}
              </div>
            ) : (
              <p key={i} class="msg">
                {line.text}
              </p>
            ),
          )}
        </div>
      )}
    </>
  );
}
