import { useRef, useState } from 'preact/hooks';
import { usePageState } from '../lib/pageState';
import { board, failureText } from '../host/bridge';
import { announce } from '../lib/announce';

interface Props {
  /** The session the message goes to. */
  to: string;
  /** Fills the field when the form first shows; later changes are ignored. */
  preset?: string;
}

export function MessageForm({ to, preset = '' }: Props) {
  // What is typed comes back with the page after a rest.
  const [text, setText] = usePageState(`message:${to}`, preset);
  const [note, setNote] = useState('');
  const blank = text.trim() === '';
  const field = useRef<HTMLInputElement>(null);
  const sendButton = useRef<HTMLButtonElement>(null);

  // The note shows under the form; a screen reader hears the outcome through the
  // page's live region, since the focus stays in the form.
  function say(spoken: string, shown = spoken) {
    setNote(shown);
    announce(spoken);
  }

  async function submit(e: Event) {
    e.preventDefault();
    if (blank) return;
    try {
      await board.send(to, text);
      // An empty field disables Send: a focus on it would be lost, so it goes to the field.
      if (document.activeElement === sendButton.current) field.current?.focus();
      setText('');
      say(`Sent. ${to} reads it at its next prompt or when it stops.`);
    } catch (err) {
      say(`Couldn’t send to ${to}: ${failureText(err)}`, failureText(err));
    }
  }

  return (
    <>
      <form class="form" onSubmit={submit}>
        <input
          ref={field}
          type="text"
          value={text}
          placeholder={`Message ${to}`}
          aria-label={`Message ${to}`}
          onInput={(e) => setText(e.currentTarget.value)}
        />
        <button ref={sendButton} class="primary" type="submit" disabled={blank}>
          Send
        </button>
      </form>
      {note && <p class="muted small note">{note}</p>}
    </>
  );
}
