import { useState } from 'preact/hooks';
import type { PauseLength } from '../../host/bridge';
import { pauseText, type Quiet } from './quiet';
import './quiet.css';

const LENGTHS: Array<{ length: PauseLength; label: string }> = [
  { length: 'hour', label: 'For 1 hour' },
  { length: 'tomorrow', label: 'Until tomorrow 08:00' },
  { length: 'resumed', label: 'Until resumed' },
];

/** The frame's "Pause notifications"; nothing on a host without notifications. */
export function PauseControl({ quiet }: { quiet: Quiet }) {
  const [choosing, setChoosing] = useState(false);
  const { state } = quiet;
  if (!state) return null;

  if (state.paused) {
    return (
      <div class="pause paused" role="group" aria-label="Notifications">
        <span class="small" role="status">
          Notifications paused {pauseText(state)}
        </span>
        <button type="button" class="link" onClick={() => quiet.resume()}>
          Resume
        </button>
      </div>
    );
  }
  return (
    <div class="pause" role="group" aria-label="Notifications">
      <button type="button" class="link" aria-expanded={choosing} onClick={() => setChoosing(!choosing)}>
        Pause notifications
      </button>
      {choosing && (
        <div class="pause-lengths">
          {LENGTHS.map((l) => (
            <button
              key={l.length}
              type="button"
              onClick={() => {
                setChoosing(false);
                quiet.pause(l.length);
              }}
            >
              {l.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
