import { afterEach, expect, it } from 'vitest';
import { tabStops, wrapTabInWindow } from './focus';

afterEach(() => {
  document.body.innerHTML = '';
});

function press(key: string, shift = false) {
  const e = new KeyboardEvent('keydown', { key, shiftKey: shift, bubbles: true, cancelable: true });
  document.activeElement!.dispatchEvent(e);
  return e.defaultPrevented;
}

it('goes round the page with Tab and Shift+Tab at its ends, and leaves the rest to the browser', () => {
  document.body.innerHTML = `
    <button id="a">a</button><button id="off" disabled>x</button><div id="row" tabindex="-1">r</div>
    <input id="b"><div hidden><button>h</button></div><button id="c">c</button>`;
  // happy-dom lays nothing out; every element counts as shown.
  for (const el of document.querySelectorAll<HTMLElement>('*')) el.getClientRects = () => [{}] as never;
  expect(tabStops().map((el) => el.id)).toEqual(['a', 'b', 'c']);
  const stop = wrapTabInWindow();
  const at = (id: string) => document.getElementById(id)!;

  at('c').focus();
  expect(press('Tab')).toBe(true);
  expect(document.activeElement).toBe(at('a'));
  expect(press('Tab', true)).toBe(true);
  expect(document.activeElement).toBe(at('c'));
  at('b').focus();
  expect(press('Tab')).toBe(false); // not an end: the browser moves on
  stop();
  at('c').focus();
  expect(press('Tab')).toBe(false);
});
