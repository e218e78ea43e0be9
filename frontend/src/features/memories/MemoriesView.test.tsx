import { act, render, screen, waitFor, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { expect, it } from 'vitest';
import { deferred, hostError, installFakeHost, ZERO } from '../../test/fakeHost';
import type { Memory } from '../../host/types';
import { MemoriesView } from './MemoriesView';

const memory = (id: string, content: string, part: Partial<Memory> = {}): Memory => ({
  id,
  content,
  memory_type: 'fact',
  created_at: ZERO,
  ...part,
});

function rulesLabel() {
  return within(screen.getByRole('region', { name: 'Rules' })).getAllByText(/^Rules/)[0];
}

it('without repos shows the note and no picker', async () => {
  const host = installFakeHost({ Recent: () => [] });
  render(<MemoriesView repos={[]} />);
  expect(rulesLabel()).toHaveTextContent(/^Rules$/);
  expect(screen.getByText('Rules show here for the repos your agents are working in.')).toBeVisible();
  expect(screen.queryByRole('group', { name: 'Repo' })).toBeNull();
  expect(await screen.findByText('Nothing remembered yet.')).toBeVisible();
  expect(host.callsOf('Rules')).toEqual([]);
});

it('with one repo names it and shows its rules, or the note for none', async () => {
  installFakeHost({ Recent: () => [], Rules: () => [] });
  render(<MemoriesView repos={['shop']} />);
  expect(rulesLabel()).toHaveTextContent('Rules for shop');
  expect(screen.queryByRole('group', { name: 'Repo' })).toBeNull();
  const note = await screen.findByText(/^No rules for shop yet\./);
  expect(note).toHaveTextContent('No rules for shop yet. Tell any agent “never …” or “always …”, or run npx varko-cli rules.');
});

it('with several repos offers a picker, fetching the rules of the picked one and dropping a late reply', async () => {
  const slowShop = deferred<string[]>();
  const host = installFakeHost({
    Recent: () => [],
    Rules: (repo: string) => (repo === 'shop' ? slowShop.promise : ['Never edit src/gen.', 'Always lint.']),
  });
  const user = userEvent.setup();
  render(<MemoriesView repos={['api', 'shop']} />);
  expect(rulesLabel()).toHaveTextContent(/^Rules for$/);
  const picker = screen.getByRole('group', { name: 'Repo' });
  expect(within(picker).getByRole('button', { name: 'api' })).toHaveAttribute('aria-pressed', 'true');
  await waitFor(() => expect(screen.getByText('Always lint.')).toBeVisible());
  expect(screen.getByText('Never edit src/gen.').closest('ol')).toHaveClass('rules');

  await user.click(within(picker).getByRole('button', { name: 'shop' }));
  expect(screen.queryByText('Always lint.')).toBeNull();
  await user.click(within(picker).getByRole('button', { name: 'api' }));
  slowShop.resolve(['Shop rule']);
  await waitFor(() => expect(screen.getByText('Always lint.')).toBeVisible());
  expect(screen.queryByText('Shop rule')).toBeNull();
  expect(host.callsOf('Rules')).toEqual([['api'], ['shop'], ['api']]);
});

it('searches on Enter, clears results for a blank query without asking, and labels what it found', async () => {
  const host = installFakeHost({
    Recent: () => [],
    Search: (q: string) => (q === 'deploy day' ? [memory('m1', 'Deploy on Tuesdays', { similarity: 0.875 })] : []),
  });
  const user = userEvent.setup();
  render(<MemoriesView repos={[]} />);
  const field = screen.getByRole('searchbox', { name: 'Search memory' });
  expect(screen.getByRole('search')).toContainElement(field);

  await user.type(field, 'deploy day{Enter}');
  expect(await screen.findByText('Deploy on Tuesdays')).toBeVisible();
  expect(screen.getByText('fact · 88% match')).toBeVisible();
  expect(screen.getByText(/^Best matches for/)).toHaveTextContent('Best matches for “deploy day”');

  await user.clear(field);
  await user.type(field, 'zebra{Enter}');
  await waitFor(() => expect(screen.getByText(/^Nothing remembered about/)).toHaveTextContent('Nothing remembered about “zebra”'));

  await user.clear(field);
  await user.type(field, '   {Enter}');
  expect(screen.queryByText(/Nothing remembered about/)).toBeNull();
  expect(host.callsOf('Search')).toEqual([['deploy day'], ['zebra']]);
});

it('clears the query and its results with Escape, dropping a reply still on its way', async () => {
  const late = deferred<unknown>();
  installFakeHost({
    Recent: () => [],
    Search: (q: string) => (q === 'slow' ? late.promise : [memory('m1', 'Deploy on Tuesdays')]),
  });
  const user = userEvent.setup();
  render(<MemoriesView repos={[]} />);
  const field = screen.getByRole('searchbox', { name: 'Search memory' });

  await user.type(field, 'deploy{Enter}');
  expect(await screen.findByText('Deploy on Tuesdays')).toBeVisible();
  await user.keyboard('{Escape}');
  expect(field).toHaveValue('');
  expect(screen.queryByText('Deploy on Tuesdays')).toBeNull();

  await user.type(field, 'slow{Enter}{Escape}');
  await act(async () => {
    late.resolve([memory('m2', 'Too late')]);
    await new Promise((r) => setTimeout(r, 0));
  });
  expect(screen.queryByText('Too late')).toBeNull();
  expect(screen.queryByText(/^(Best matches for|Nothing remembered about) /)).toBeNull();
});

it('lists at most 40 recent memories and shows any failure in one banner', async () => {
  const recent = Array.from({ length: 45 }, (_, i) => memory(`m${i}`, `memory ${i}`));
  installFakeHost({ Recent: () => recent, Rules: () => hostError("Varko didn't say which agent this key is") });
  render(<MemoriesView repos={['shop']} />);
  await waitFor(() => expect(screen.getByText('memory 39')).toBeVisible());
  expect(screen.queryByText('memory 40')).toBeNull();
  expect(await screen.findByRole('alert')).toHaveTextContent("RuntimeError: Varko didn't say which agent this key is");
  expect(screen.queryByText(/No rules for/)).toBeNull();
});
