import { useFocusFollows } from '../lib/focus';
import './MuteButton.css';

/**
 * Mutes or unmutes a repository's notifications, with a "muted" mark beside it while
 * muted. `muted` null (a host without notifications) or an empty repository: nothing.
 */
export function MuteButton({
  repo,
  muted,
  onMute,
}: {
  repo: string;
  muted: boolean | null;
  onMute: (repo: string, muted: boolean) => void;
}) {
  const button = useFocusFollows<HTMLButtonElement>();
  if (muted === null || !repo) return null;
  return (
    <span class="mute">
      {muted && <span class="pill">muted</span>}
      {/* A new button for the new name (Mute/Unmute); the focus follows it. */}
      <button
        key={muted ? 'unmute' : 'mute'}
        ref={button}
        type="button"
        class="link"
        aria-label={`${muted ? 'Unmute' : 'Mute'} ${repo}`}
        title={muted ? `Notify again about agents in ${repo}` : `No notifications about agents in ${repo}`}
        onClick={() => onMute(repo, !muted)}
      >
        {muted ? 'Unmute' : 'Mute'}
      </button>
    </span>
  );
}
