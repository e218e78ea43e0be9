import { render, screen } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { expect, it } from 'vitest';
import { onAnnounce } from '../lib/announce';
import { deferred, hostError, installFakeHost } from '../test/fakeHost';
import { MessageForm } from './MessageForm';

it('enables Send only for a message with text, sends it as typed and confirms', async () => {
  const host = installFakeHost({ Send: () => ({}) });
  const user = userEvent.setup();
  render(<MessageForm to="cc:shop-1" />);
  const field = screen.getByRole('textbox', { name: 'Message cc:shop-1' });
  const send = screen.getByRole('button', { name: 'Send' });
  expect(field).toHaveAttribute('placeholder', 'Message cc:shop-1');
  expect(send).toBeDisabled();

  await user.type(field, '   ');
  expect(send).toBeDisabled();
  await user.keyboard('{Enter}');
  expect(host.calls).toEqual([]);

  await user.type(field, 'please pause ');
  expect(send).toBeEnabled();
  await user.click(send);
  expect(host.callsOf('Send')).toEqual([['cc:shop-1', '   please pause ']]);
  expect(await screen.findByText('Sent. cc:shop-1 reads it at its next prompt or when it stops.')).toBeVisible();
  expect(field).toHaveValue('');
  expect(send).toBeDisabled();
  // Send, now disabled, had the focus: it went to the field, not to nowhere.
  expect(field).toHaveFocus();
});

it('keeps the text, shows the failure and announces it when the send fails; Enter submits', async () => {
  const heard: string[] = [];
  const stop = onAnnounce((a) => heard.push(a.text));
  installFakeHost({ Send: () => hostError("can't reach Varko: connection refused") });
  const user = userEvent.setup();
  render(<MessageForm to="s1" />);
  await user.type(screen.getByRole('textbox'), 'hello{Enter}');
  expect(await screen.findByText("RuntimeError: can't reach Varko: connection refused")).toBeVisible();
  expect(screen.getByRole('textbox')).toHaveValue('hello');
  expect(heard).toEqual(["Couldn’t send to s1: RuntimeError: can't reach Varko: connection refused"]);
  stop();
});

it('stays enabled while a send is under way and keeps the note until the next send ends', async () => {
  const first = deferred();
  const second = deferred();
  const replies = [first, second];
  installFakeHost({ Send: () => replies.shift()!.promise });
  const user = userEvent.setup();
  render(<MessageForm to="s1" />);
  await user.type(screen.getByRole('textbox'), 'one{Enter}');
  expect(screen.getByRole('button', { name: 'Send' })).toBeEnabled();
  first.reject(new Error('RuntimeError: Varko returned 500'));
  expect(await screen.findByText('RuntimeError: Varko returned 500')).toBeVisible();

  await user.click(screen.getByRole('button', { name: 'Send' }));
  expect(screen.getByText('RuntimeError: Varko returned 500')).toBeVisible();
  second.resolve({});
  expect(await screen.findByText(/^Sent\. s1 reads it/)).toBeVisible();
});

it('fills the preset once and ignores later changes of it', async () => {
  installFakeHost();
  const { rerender } = render(<MessageForm to="h" preset="first" />);
  expect(screen.getByRole('textbox')).toHaveValue('first');
  rerender(<MessageForm to="h" preset="second" />);
  expect(screen.getByRole('textbox')).toHaveValue('first');
});
