import { act, render, screen } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setPageVisible } from '../test/visibility';
import type { PageState } from '../host/types';
import { SEND_DELAY_MS, describeElement, findElement, restoreView, startPageState, usePageState } from './pageState';

let sent: PageState[] = [];
let stop = () => {};
/** Starts the page's state as main.tsx does, with `given` handed back by the host first. */
function start(given?: PageState) {
  sent = [];
  stop = startPageState({
    onRestore: (h) => {
      if (given) h(given);
      return () => {};
    },
    send: (s) => sent.push(s),
  });
}
afterEach(() => {
  stop();
  vi.useRealTimers();
});

function Field({ part }: { part: string }) {
  const [text, setText] = usePageState(part, '');
  return <input aria-label={part} value={text} onInput={(e) => setText((e.target as HTMLInputElement).value)} />;
}

describe('the page’s state', () => {
  beforeEach(() => vi.useFakeTimers());

  it('starts from what the host gave back and sends the whole state once typing pauses', async () => {
    start({ a: 'kept', other: 'untouched' });
    render(
      <>
        <Field part="a" />
        <Field part="b" />
      </>,
    );
    expect(screen.getByLabelText('a')).toHaveValue('kept');
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await user.type(screen.getByLabelText('b'), 'xyz');
    expect(sent).toEqual([]);
    await act(() => {
      vi.advanceTimersByTime(SEND_DELAY_MS);
    });
    expect(sent.at(-1)).toMatchObject({ a: 'kept', other: 'untouched', b: 'xyz' });
    const count = sent.length;
    // Hidden, the page may rest at once: what changed since goes without waiting.
    await user.type(screen.getByLabelText('a'), '!');
    setPageVisible(false);
    expect(sent.length).toBe(count + 1);
    expect(sent.at(-1)).toMatchObject({ a: 'kept!' });
  });

  it('finds the element that had the keyboard by its id, inside its agent card, or by its place', () => {
    document.body.innerHTML = `<div id="root"><main><button id="tab-files">Files</button>
      <ul><li data-session="s1"><button class="row">one</button></li>
          <li data-session="s2"><span></span><button class="row">two</button></li></ul>
      <div><p></p><input></div></main></div>`;
    for (const el of [...document.querySelectorAll<HTMLElement>('button, input')]) {
      const where = describeElement(el)!;
      // A new page whose board moved the card keeps finding it by its agent.
      expect(findElement(JSON.parse(JSON.stringify(where)))).toBe(el);
    }
    expect(describeElement(document.querySelector('[data-session="s2"] .row')!)).toEqual({ session: 's2', path: [1] });
  });

  it('scrolls back and gives the keyboard back once, unless the host asked to show an agent', () => {
    document.body.innerHTML = `<div id="root"><main data-keep-scroll="main"><input id="a"><input id="b"></main></div>`;
    start({ 'scroll:main': 120, focus: { id: 'b' } });
    restoreView();
    expect(document.querySelector<HTMLElement>('main')!.scrollTop).toBe(120);
    expect(document.activeElement?.id).toBe('b');
    document.getElementById('a')!.focus();
    restoreView();
    expect(document.activeElement?.id).toBe('a');
    stop();
    start({ focus: { id: 'b' } });
    restoreView(document, true);
    expect(document.activeElement?.id).toBe('a');
  });
});
