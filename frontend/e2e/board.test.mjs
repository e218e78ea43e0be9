// End to end: the page in Debian's Chromium, served by varko-web, whose Board talks to
// varko-devservice's demo fleet. Needs VARKO_WEB_BIN and VARKO_DEVSERVICE_BIN (ctest
// sets them) and a built page inside varko-web.

import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launch } from './browser.mjs';
import { DEVSERVICE, WEB, closedPort, startDevservice, startWeb, tempHome } from './hosts.mjs';

const shots = process.env.VARKO_ARTIFACTS ?? fileURLToPath(new URL('../../artifacts/page/', import.meta.url));
const KEY = 'e2e-key';
const skip = !WEB || !DEVSERVICE ? 'VARKO_WEB_BIN and VARKO_DEVSERVICE_BIN are not set' : false;

const tab = (page, name) => page.getByRole('tab', { name: new RegExp(`^${name}`) });
const themeButton = (page, name) => page.getByRole('group', { name: 'Appearance' }).getByRole('button', { name });

describe('the board against the dev service', { skip }, () => {
  let home;
  let service;
  let web;
  let browser;

  before(async () => {
    home = await tempHome();
    service = await startDevservice(home.dir, KEY);
    web = await startWeb({ home: home.dir, key: KEY, apiUrl: service.url });
    browser = await launch({ reducedMotion: 'reduce' });
    await mkdir(shots, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await web?.stop();
    await service?.stop();
    await home?.remove();
  });

  async function openBoard() {
    const page = await browser.context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    page.on('console', (m) => m.type() === 'error' && !/favicon/.test(m.text()) && problems.push(m.text()));
    await page.goto(web.url);
    await page.getByText(/^updated /).waitFor();
    return { page, problems };
  }

  test('reaches every view in both themes and keeps a screenshot of each', async () => {
    const { page, problems } = await openBoard();
    // The whole of each view in one picture; the window itself is 920 by 660.
    await page.setViewportSize({ width: 920, height: 1200 });
    for (const theme of ['Dark', 'Light']) {
      await themeButton(page, theme).click();
      const name = theme.toLowerCase();

      await tab(page, 'Agents').click();
      await page.getByRole('heading', { name: 'Your agents' }).waitFor();
      const firstCard = page.locator('.cards > li .row').first();
      await firstCard.click();
      await page.getByText('Activity on this computer').waitFor();
      await page.waitForTimeout(300);
      await page.screenshot({ path: `${shots}/agents-${name}.png` });
      await firstCard.click();

      await tab(page, 'Files').click();
      await page.getByRole('heading', { name: 'Files in hand' }).waitFor();
      assert.ok((await page.locator('.trow').count()) > 0, 'the demo fleet holds files');
      await page.screenshot({ path: `${shots}/files-${name}.png` });

      await tab(page, 'Conflicts').click();
      await page.getByRole('heading', { name: 'Clashes stopped' }).waitFor();
      await page.getByText('Timeline').waitFor();
      await page.screenshot({ path: `${shots}/conflicts-${name}.png` });

      await tab(page, 'Memory').click();
      await page.getByRole('heading', { name: 'What your agents remember' }).waitFor();
      await page.getByText('Remembered lately').waitFor();
      await page.locator('.memories > li').first().waitFor();
      await page.screenshot({ path: `${shots}/memory-${name}.png` });
    }
    // The window's own size, as the desktop shows it.
    await page.setViewportSize({ width: 920, height: 660 });
    await tab(page, 'Agents').click();
    await page.screenshot({ path: `${shots}/window-light.png` });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a message sent from an agent card reaches the dev service', async () => {
    const { page } = await openBoard();
    const card = page.locator('.cards > li').first();
    const session = (await card.locator('.name').textContent()).trim();
    await card.locator('.row').click();
    const field = page.getByRole('textbox', { name: `Message ${session}` });
    await field.fill('  please wrap up the tests  ');
    await page.getByRole('button', { name: 'Send' }).click();
    await page.getByRole('tabpanel').getByText(`Sent. ${session} reads it at its next prompt or when it stops.`).waitFor();
    assert.equal(await field.inputValue(), '');

    const { intents } = await service.control('GET', '/_dev/intents');
    const sent = intents.find((i) => i.resource === `inbox/${session}`);
    assert.ok(sent, `no intent for inbox/${session} in ${JSON.stringify(intents)}`);
    assert.equal(sent.intent, 'please wrap up the tests');
    assert.equal(sent.session_id, 'user');
    await page.close();
  });

  test('the sharing switch changes the setting in the service and back', async () => {
    await service.control('PUT', '/_dev/settings', { share_activity: false });
    await service.control('DELETE', '/_dev/settings/writes');
    const { page } = await openBoard();
    const sw = page.getByRole('switch', { name: 'Share agent activity' });
    await page.waitForFunction(() => !document.querySelector('[role=switch]').disabled);
    assert.equal(await sw.getAttribute('aria-checked'), 'false');

    await sw.click();
    assert.equal(await sw.getAttribute('aria-checked'), 'true');
    await page.waitForTimeout(300);
    assert.equal((await service.control('GET', '/_dev/settings')).share_activity, true);

    await sw.click();
    await page.waitForTimeout(300);
    assert.equal(await sw.getAttribute('aria-checked'), 'false');
    assert.equal((await service.control('GET', '/_dev/settings')).share_activity, false);
    const { writes } = await service.control('GET', '/_dev/settings/writes');
    assert.equal(writes.length, 2, JSON.stringify(writes));

    // A page opened afresh reads the setting the service now holds.
    await service.control('PUT', '/_dev/settings', { share_activity: true });
    await page.reload();
    await page.waitForFunction(() => document.querySelector('[role=switch]')?.getAttribute('aria-checked') === 'true');
    await page.close();
  });

  test('the theme choice survives a reload', async () => {
    const { page } = await openBoard();
    await themeButton(page, 'Light').click();
    await page.reload();
    await page.getByText(/^updated /).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('light')), true);
    assert.equal(await themeButton(page, 'Light').getAttribute('aria-pressed'), 'true');
    await themeButton(page, 'Dark').click();
    await page.reload();
    await page.getByText(/^updated /).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('light')), false);
    await page.close();
  });
});

describe('the board when the service is out of reach', { skip }, () => {
  test('shows the error banner when the service cannot be reached', async () => {
    const home = await tempHome();
    const web = await startWeb({ home: home.dir, key: KEY, apiUrl: `http://127.0.0.1:${await closedPort()}` });
    const browser = await launch();
    try {
      const page = await browser.context.newPage();
      await page.goto(web.url);
      const banner = page.getByRole('alert');
      await banner.waitFor();
      assert.equal((await banner.textContent()).trim(), "Can't reach Varko right now. Showing the last board; retrying.");
      await page.screenshot({ path: `${shots}/unreachable-dark.png` });
    } finally {
      await browser.close();
      await web.stop();
      await home.remove();
    }
  });

  test('shows the signed-out banner without a key', async () => {
    const home = await tempHome();
    const web = await startWeb({ home: home.dir });
    const browser = await launch({ colorScheme: 'light' });
    try {
      const page = await browser.context.newPage();
      await page.goto(web.url);
      const banner = page.getByText(/^Not connected\. Run/);
      await banner.waitFor();
      assert.equal(
        (await banner.textContent()).trim(),
        'Not connected. Run npx varko-cli connect in a terminal, then reopen Varko.',
      );
      await page.getByText('No agents are active right now.').waitFor();
      await page.screenshot({ path: `${shots}/signed-out-light.png` });
    } finally {
      await browser.close();
      await web.stop();
      await home.remove();
    }
  });
});
