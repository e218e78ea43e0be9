import './SwitchButton.css';

interface Props {
  label: string;
  on: boolean;
  /** Off and greyed while the setting is not known. */
  disabled?: boolean;
  title?: string;
  onToggle(): void;
}

/** A labelled on/off switch for the foot of the navigation. */
export function SwitchButton({ label, on, disabled = false, title, onToggle }: Props) {
  return (
    <button
      type="button"
      class="switch"
      role="switch"
      aria-checked={on}
      disabled={disabled}
      title={title}
      onClick={onToggle}
    >
      <span>{label}</span>
      <span class={on ? 'toggle on' : 'toggle'} aria-hidden="true" />
    </button>
  );
}
