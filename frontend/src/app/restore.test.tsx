// A page back from a rest starts where the last one was: the parts of the page's state
// the host gave back, as lib/pageState.ts keeps them, reach the frame and the views.
import { act, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, snapshot } from '../test/fakeHost';
import { agent, report } from '../test/records';
import { setPageVisible } from '../test/visibility';
import type { PageState } from '../host/types';
import { startPageState } from '../lib/pageState';
import { App } from './App';

let stop = () => {};
function start(given: PageState) {
  stop = startPageState({
    onRestore: (h) => {
      h(given);
      return () => {};
    },
    send: () => {},
  });
}
afterEach(() => stop());

describe('a page back from a rest', () => {
  it('opens on the view, the card and the typed message it had, and the host’s agent wins', async () => {
    const host = installFakeHost({
      Agents: () => snapshot(),
      Conflicts: () => report(),
      ShareActivity: () => false,
      Activity: () => [],
      LocalActivity: () => [],
    });
    start({ view: 'agents', card: 'cart-fix', 'message:cart-fix': 'half a sen' });
    setPageVisible(true);
    render(<App />);
    await act(async () => {
      host.emit(snapshot({ agents: [agent('cart-fix'), agent('docs')] }));
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(screen.getByRole('tab', { name: /^Agents/ })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByRole('button', { name: /cart-fix/ })).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByLabelText('Message cart-fix')).toHaveValue('half a sen');
    await act(async () => {
      host.emitEvent('focus', { session: 'docs' });
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(screen.getByRole('button', { name: /docs/ })).toHaveAttribute('aria-expanded', 'true');
  });

  it('opens on the Files view with its filter', async () => {
    installFakeHost({ Agents: () => snapshot(), Conflicts: () => report(), ShareActivity: () => false });
    start({ view: 'files', 'files.filter': 'cart' });
    render(<App />);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.getByRole('tab', { name: /^Files/ })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByRole('searchbox')).toHaveValue('cart');
  });
});
