// Accessibility end to end: axe-core finds nothing in any view, in either theme,
// on the demo fleet's board and on an empty one; and the main paths work from the
// keyboard alone. Needs VARKO_WEB_BIN and VARKO_DEVSERVICE_BIN, like board.test.mjs.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { AxeBuilder } from '@axe-core/playwright';
import { launch } from './browser.mjs';
import { DEVSERVICE, WEB, startDevservice, startWeb, tempHome } from './hosts.mjs';

const KEY = 'e2e-key';
const skip = !WEB || !DEVSERVICE ? 'VARKO_WEB_BIN and VARKO_DEVSERVICE_BIN are not set' : false;

/** The board of a dev service (with or without its demo fleet) in a browser. */
function boardFixture({ demo }) {
  const f = {};
  before(async () => {
    f.home = await tempHome();
    f.service = await startDevservice(f.home.dir, KEY, { demo });
    f.web = await startWeb({ home: f.home.dir, key: KEY, apiUrl: f.service.url });
    f.browser = await launch({ reducedMotion: 'reduce' });
  });
  after(async () => {
    await f.browser?.close();
    await f.web?.stop();
    await f.service?.stop();
    await f.home?.remove();
  });
  f.open = async () => {
    const page = await f.browser.context.newPage();
    await page.goto(f.web.url);
    await page.getByText(/^updated /).waitFor();
    return page;
  };
  return f;
}

const tab = (page, name) => page.getByRole('tab', { name: new RegExp(`^${name}`) });

/** axe's findings as one line each, so a failure names the rule and the elements. */
async function violations(page) {
  const { violations } = await new AxeBuilder({ page }).analyze();
  return violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

/** Every view in both themes, each once it has drawn what it waits for. */
async function checkEveryView(page, { fleet }) {
  // Tall enough that each view shows whole: axe leaves text it cannot see on screen unchecked.
  await page.setViewportSize({ width: 920, height: 1600 });
  const found = [];
  for (const theme of ['Dark', 'Light']) {
    await page.getByRole('group', { name: 'Appearance' }).getByRole('button', { name: theme }).click();
    const where = (view) => `${view}, ${theme.toLowerCase()}`;

    await tab(page, 'Agents').click();
    if (fleet) {
      // An open card too: its feeds, message form and approval strip.
      await page.locator('.cards > li .row').first().click();
      await page.getByText('Activity on this computer').waitFor();
    } else {
      await page.getByText('No agents are active right now.').waitFor();
    }
    found.push(...(await violations(page)).map((v) => `${where('Agents')}: ${v}`));

    await tab(page, 'Memory').click();
    await page.getByText('Remembered lately').waitFor();
    if (fleet) await page.locator('.memories > li').first().waitFor();
    found.push(...(await violations(page)).map((v) => `${where('Memory')}: ${v}`));

    await tab(page, 'Files').click();
    await page.getByRole('heading', { name: 'Files in hand' }).waitFor();
    if (fleet) await page.locator('.trow').first().waitFor();
    found.push(...(await violations(page)).map((v) => `${where('Files')}: ${v}`));

    await tab(page, 'Conflicts').click();
    await page.getByText('Timeline').waitFor();
    found.push(...(await violations(page)).map((v) => `${where('Conflicts')}: ${v}`));
  }
  return found;
}

describe('axe-core on the demo fleet', { skip }, () => {
  const f = boardFixture({ demo: true });
  test('finds no violation in any view, dark or light', async () => {
    const page = await f.open();
    assert.deepEqual(await checkEveryView(page, { fleet: true }), []);
    await page.close();
  });
});

describe('axe-core on an empty board', { skip }, () => {
  const f = boardFixture({ demo: false });
  test('finds no violation in any view, dark or light', async () => {
    const page = await f.open();
    assert.deepEqual(await checkEveryView(page, { fleet: false }), []);
    await page.close();
  });
});

describe('the board from the keyboard alone', { skip }, () => {
  const f = boardFixture({ demo: true });

  /** Presses Tab until `done` holds for the focused element; fails after `limit` presses. */
  async function tabTo(page, what, done, limit = 40) {
    for (let i = 0; i < limit; i++) {
      await page.keyboard.press('Tab');
      if (await page.evaluate(done)) return;
    }
    assert.fail(`Tab never reached ${what}`);
  }
  const focusedId = (page) => page.evaluate(() => document.activeElement?.id);

  test('opens an agent, sends it a message and closes it again', async () => {
    const page = await f.open();
    await tabTo(page, 'a card', () => document.activeElement?.matches('.cards .row'));
    const row = page.locator('.cards .row:focus');
    const session = (await row.locator('.name').textContent()).trim();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    assert.equal(await row.count(), 1);
    assert.equal((await page.locator('.cards .row:focus .name').textContent()).trim(), session);

    await page.keyboard.press('Enter');
    assert.equal(await page.locator('.cards .row:focus').getAttribute('aria-expanded'), 'true');
    await tabTo(page, 'the message field', () => document.activeElement?.matches('.form input'));
    await page.keyboard.type('sent without a mouse');
    await page.keyboard.press('Enter');
    // Under the form, and in the live region for a screen reader.
    const sent = `Sent. ${session} reads it at its next prompt or when it stops.`;
    await page.getByRole('tabpanel').getByText(sent).waitFor();
    await page.getByRole('status').getByText(sent).waitFor();
    const { intents } = await f.service.control('GET', '/_dev/intents');
    assert.ok(intents.some((i) => i.resource === `inbox/${session}` && i.intent === 'sent without a mouse'), JSON.stringify(intents));

    await page.keyboard.press('Escape');
    const back = page.locator('.cards .row:focus');
    assert.equal(await back.getAttribute('aria-expanded'), 'false');
    assert.equal((await back.locator('.name').textContent()).trim(), session);
    await page.close();
  });

  test('switches views with the digits and the arrows, filters files and changes the period', async () => {
    const page = await f.open();
    await page.keyboard.press('3');
    await page.getByRole('heading', { name: 'Files in hand' }).waitFor();
    assert.equal(await focusedId(page), 'tab-files');

    // Filter by the path of the last row; Escape brings every row back.
    const rows = page.locator('.table .trow');
    const all = await rows.count();
    const path = (await page.locator('.table .trow .path').last().textContent()).trim();
    await page.keyboard.press('/');
    await page.keyboard.type(path);
    await page.waitForFunction((n) => document.querySelectorAll('.table .trow').length < n, all);
    for (const text of await page.locator('[aria-label^="Files held in"] .trow .path').allTextContents())
      assert.ok(text.toLowerCase().includes(path.toLowerCase()), `${text} does not match ${path}`);
    await page.keyboard.press('Escape');
    await page.waitForFunction((n) => document.querySelectorAll('.table .trow').length === n, all);

    // Out of the field, 2 picks Memory and the arrows go on from its tab to Conflicts.
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('2');
    await page.getByRole('heading', { name: 'What your agents remember' }).waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.getByRole('heading', { name: 'Clashes stopped' }).waitFor();
    assert.equal(await focusedId(page), 'tab-conflicts');
    assert.equal(await tab(page, 'Conflicts').getAttribute('aria-selected'), 'true');

    await tabTo(page, 'the 24h period', () => document.activeElement?.textContent === '24h');
    await page.keyboard.press('Enter');
    const period = page.getByRole('group', { name: 'Time window' });
    assert.equal(await period.getByRole('button', { name: '24h' }).getAttribute('aria-pressed'), 'true');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    assert.equal(await period.getByRole('button', { name: '7d' }).getAttribute('aria-pressed'), 'true');

    await page.keyboard.press('1');
    await page.getByRole('heading', { name: 'Your agents' }).waitFor();
    await page.close();
  });

  test('shows a focus ring on whatever the keyboard reaches', async () => {
    const page = await f.open();
    // Every stop from the first tab to the first card, and a lease row.
    const rings = [];
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      rings.push(
        await page.evaluate(() => {
          const el = document.activeElement;
          const s = getComputedStyle(el);
          return `${el.className || el.tagName}: ${s.outlineStyle} ${s.outlineWidth}`;
        }),
      );
    }
    await page.keyboard.press('3');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    rings.push(await page.evaluate(() => `${document.activeElement.className}: ${getComputedStyle(document.activeElement).outlineStyle}`));
    for (const r of rings) assert.match(r, /: solid( 2px)?$/, rings.join('\n'));
    // Only the navigation and the main area scroll; the window's document never does.
    const root = await page.evaluate(() => [document.scrollingElement.scrollHeight, innerHeight]);
    assert.ok(root[0] <= root[1], `the document is ${root[0]}px high in a ${root[1]}px window`);
    await page.close();
  });

  test('turns transitions off when reduced motion is asked for, and only then', async () => {
    const page = await f.open();
    const duration = () => page.evaluate(() => getComputedStyle(document.querySelector('.tab')).transitionDuration);
    assert.match(await duration(), /^0s/);
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    assert.match(await duration(), /^0\.2s/);
    await page.close();
  });
});
