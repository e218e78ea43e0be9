#!/usr/bin/env node
// Screenshots of every view in both themes against the fake host, for looking
// at the page while the real host is not around.
//   node dev/shots.mjs [outdir]   (needs `npm run build` first)

import { spawn } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { launch } from '../e2e/browser.mjs';

const out = process.argv[2] ?? fileURLToPath(new URL('../../artifacts/page/fake/', import.meta.url));
await mkdir(out, { recursive: true });

const fake = spawn(process.execPath, [fileURLToPath(new URL('./fake-web.mjs', import.meta.url)), '--port', '0'], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
const url = await new Promise((ok, fail) => {
  fake.stdout.on('data', (d) => {
    const m = /fake-web: (\S+)/.exec(String(d));
    if (m) ok(m[1]);
  });
  fake.on('exit', () => fail(new Error('fake-web ended')));
});

// Tall enough to show each view whole; the main area scrolls inside the window.
const { context, close } = await launch({ reducedMotion: 'reduce', viewport: { width: 920, height: 1300 } });
try {
  const page = await context.newPage();
  page.on('console', (m) => m.type() === 'error' && console.error('page:', m.text()));
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(url);
  for (const theme of ['Dark', 'Light']) {
    await page.getByRole('group', { name: 'Appearance' }).getByRole('button', { name: theme }).click();
    const t = theme.toLowerCase();
    await page.getByRole('tab', { name: /^Agents/ }).click();
    await page.getByRole('button', { name: /claude-code:shop-7f2c/ }).click();
    await page.getByText('Requested a command').waitFor();
    await page.screenshot({ path: `${out}/agents-${t}.png`, fullPage: true });
    await page.getByRole('button', { name: /claude-code:shop-7f2c/ }).click();
    await page.getByRole('tab', { name: /^Files/ }).click();
    await page.getByRole('table').first().waitFor();
    await page.screenshot({ path: `${out}/files-${t}.png`, fullPage: true });
    await page.getByRole('tab', { name: /^Conflicts/ }).click();
    await page.getByRole('img', { name: 'Map of which agents ran into which' }).waitFor();
    await page.screenshot({ path: `${out}/conflicts-${t}.png`, fullPage: true });
    await page.getByRole('tab', { name: /^Memory/ }).click();
    await page.getByText('Remembered lately').waitFor();
    await page.getByRole('searchbox', { name: 'Search memory' }).fill('deploy');
    await page.getByRole('searchbox', { name: 'Search memory' }).press('Enter');
    await page.getByText(/Best matches/).waitFor();
    await page.screenshot({ path: `${out}/memory-${t}.png`, fullPage: true });
  }
  console.log(`screenshots in ${out}`);
} finally {
  await close();
  fake.kill();
}
