import { render, screen, waitFor } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { expect, it } from 'vitest';
import { deferred, hostError, installFakeHost } from '../test/fakeHost';
import { ShareSwitch } from './ShareSwitch';

const unknownTip = "Can't read this setting from Varko yet; trying again.";

it('stays disabled until the setting is read, asking again with every new board, then never again', async () => {
  let fail = true;
  const host = installFakeHost({ ShareActivity: () => (fail ? hostError('Varko returned 503') : true) });
  const { rerender } = render(<ShareSwitch at={null} />);
  const sw = screen.getByRole('switch', { name: 'Share agent activity' });
  await waitFor(() => expect(host.callsOf('ShareActivity')).toHaveLength(1));
  expect(sw).toBeDisabled();
  expect(sw).toHaveAttribute('title', unknownTip);

  fail = false;
  rerender(<ShareSwitch at="2025-06-01T12:00:00Z" />);
  await waitFor(() => expect(sw).toBeEnabled());
  expect(sw).toBeChecked();
  expect(sw.title).toMatch(/^Steps and messages from agents started with varko run/);

  rerender(<ShareSwitch at="2025-06-01T12:00:30Z" />);
  await Promise.resolve();
  expect(host.callsOf('ShareActivity')).toHaveLength(2);
});

it('shows the new value at once and flips back when the change fails', async () => {
  const change = deferred();
  const host = installFakeHost({ ShareActivity: () => false, SetShareActivity: () => change.promise });
  const user = userEvent.setup();
  render(<ShareSwitch at={null} />);
  const sw = screen.getByRole('switch');
  await waitFor(() => expect(sw).toBeEnabled());
  expect(sw).not.toBeChecked();

  await user.click(sw);
  expect(sw).toBeChecked();
  expect(host.callsOf('SetShareActivity')).toEqual([[true]]);
  change.reject(new Error('RuntimeError: Varko returned 500'));
  await waitFor(() => expect(sw).not.toBeChecked());
});

it('keeps the new value when the change succeeds', async () => {
  installFakeHost({ ShareActivity: () => true, SetShareActivity: () => ({}) });
  const user = userEvent.setup();
  render(<ShareSwitch at={null} />);
  const sw = screen.getByRole('switch');
  await waitFor(() => expect(sw).toBeChecked());
  await user.click(sw);
  await Promise.resolve();
  expect(sw).not.toBeChecked();
});
