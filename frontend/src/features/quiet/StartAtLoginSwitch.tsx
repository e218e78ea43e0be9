import { useState } from 'preact/hooks';
import { SwitchButton } from '../../components/SwitchButton';
import { failureText } from '../../host/reply';
import type { Quiet } from './quiet';

const tip = 'Varko starts in the status bar when you log in, with its window hidden.';

/** The frame's "Start at login"; nothing on a host that cannot start at login. */
export function StartAtLoginSwitch({ quiet }: { quiet: Quiet }) {
  const [error, setError] = useState('');
  const on = quiet.state?.startAtLogin;
  if (on === undefined) return null;

  // The switch follows the host's answer, not the click: the autostart folder may refuse.
  function toggle() {
    setError('');
    quiet.setStartAtLogin(!on).catch((err) => setError(`Couldn’t change start at login: ${failureText(err)}`));
  }

  return (
    <>
      <SwitchButton label="Start at login" on={on} title={tip} onToggle={toggle} />
      {error && (
        <p class="switch-error small" role="alert">
          {error}
        </p>
      )}
    </>
  );
}
