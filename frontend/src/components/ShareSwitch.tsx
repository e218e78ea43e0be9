import { useEffect, useState } from 'preact/hooks';
import { board } from '../host/bridge';
import { SwitchButton } from './SwitchButton';

const unknownTip = "Can't read this setting from Varko yet; trying again.";
const knownTip =
  'Steps and messages from agents started with varko run go through Varko and are deleted after a day. Command output and file contents never leave your computer.';

/** The activity-sharing setting, which lives in the service. `at` is the board's time. */
export function ShareSwitch({ at }: { at: string | null }) {
  const [on, setOn] = useState<boolean | null>(null);

  // Ask again after every refresh until one reading succeeds; then never again.
  useEffect(() => {
    if (on !== null) return;
    board.shareActivity().then(
      (v) => setOn((prev) => (prev === null ? v === true : prev)),
      () => {},
    );
  }, [at]);

  function toggle() {
    if (on === null) return;
    const next = !on;
    setOn(next);
    board.setShareActivity(next).catch(() => setOn((cur) => (cur === next ? !next : cur)));
  }

  return (
    <SwitchButton
      label="Share agent activity"
      on={on === true}
      disabled={on === null}
      title={on === null ? unknownTip : knownTip}
      onToggle={toggle}
    />
  );
}
