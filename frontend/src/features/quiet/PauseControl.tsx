import { useEffect, useState } from 'preact/hooks';
import type { PauseLength } from '../../host/bridge';
import { pauseText, type Quiet } from './quiet';
import { useKeepFocusWithin } from '../../lib/focus';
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
  // Choosing a length or Resume takes away the button pressed: the focus goes to the
  // button that takes its place (Resume, or Pause notifications).
  const box = useKeepFocusWithin<HTMLDivElement>('button');
  const paused = !!state?.paused;
  useEffect(() => {
    if (paused) setChoosing(false);
  }, [paused]);
  if (!state) return null;

  if (state.paused) {
    return (
      <div ref={box} class="pause paused" role="group" aria-label="Notifications">
        <span class="small" role="status">
          Notifications paused {pauseText(state)}
        </span>
        {/* Keyed, so that Resume and Pause notifications are never one node renamed. */}
        <button key="resume" type="button" class="link" onClick={() => quiet.resume()}>
          Resume
        </button>
      </div>
    );
  }
  return (
    <div ref={box} class="pause" role="group" aria-label="Notifications">
      <button key="pause" type="button" class="link" aria-expanded={choosing} onClick={() => setChoosing(!choosing)}>
        Pause notifications
      </button>
      {choosing && (
        <div class="pause-lengths">
          {LENGTHS.map((l) => (
            <button
              key={l.length}
              type="button"
              // The lengths stay until the pause is in place, so the focus has somewhere
              // to be meanwhile and goes straight to Resume.
              onClick={() => quiet.pause(l.length)}
            >
              {l.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
