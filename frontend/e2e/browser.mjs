// Launches Debian's Chromium through playwright-core (never a downloaded browser),
// with a fresh profile that is removed on close.

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.VARKO_CHROMIUM ?? '/usr/bin/chromium';

export async function launch({ colorScheme = 'dark', viewport = { width: 920, height: 660 }, reducedMotion } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'varko-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-quic',
      '--no-first-run',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport,
    colorScheme,
    reducedMotion,
  });
  const close = async () => {
    await context.close().catch(() => {});
    await rm(profile, { recursive: true, force: true });
  };
  return { context, close };
}
