import { expect, it } from 'vitest';
import { replyOrder } from './replies';

it('shows a reply unless a later one was shown or the requests were dropped', () => {
  const replies = replyOrder();
  const [first, second, third] = [replies.ask(), replies.ask(), replies.ask()];
  expect(first()).toBe(true); // the oldest may still be shown while the others are on their way
  expect(third()).toBe(true);
  expect(second()).toBe(false); // older than one already shown

  const dropped = replies.ask();
  replies.drop();
  const after = replies.ask();
  expect(dropped()).toBe(false);
  expect(after()).toBe(true);
});
