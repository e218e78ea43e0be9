import { useState } from 'preact/hooks';
import { board, failureText } from '../bridge';

interface Props {
  /** The session the message goes to. */
  to: string;
  /** Fills the field when the form first shows; later changes are ignored. */
  preset?: string;
}

export function MessageForm({ to, preset = '' }: Props) {
  const [text, setText] = useState(preset);
  const [note, setNote] = useState('');
  const blank = text.trim() === '';

  async function submit(e: Event) {
    e.preventDefault();
    if (blank) return;
    try {
      await board.send(to, text);
      setText('');
      setNote(`Sent. ${to} reads it at its next prompt or when it stops.`);
    } catch (err) {
      setNote(failureText(err));
    }
  }

  return (
    <>
      <form class="form" onSubmit={submit}>
        <input
          type="text"
          value={text}
          placeholder={`Message ${to}`}
          aria-label={`Message ${to}`}
          onInput={(e) => setText(e.currentTarget.value)}
        />
        <button class="primary" type="submit" disabled={blank}>
          Send
        </button>
      </form>
      {note && <p class="muted small note">{note}</p>}
    </>
  );
}
