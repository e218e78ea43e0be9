#!/usr/bin/env node
// Page benchmark: one `agents` event carrying 500 agents and 5,000 leases, timed
// from delivery until the shown view is drawn, on the Agents and the Files tab.
//
//   node bench/page/run.mjs --page BUILD/frontend/dist [--runs 21]   (the page a build wrote)
//
// The page runs in Debian's Chromium with a stand-in for the desktop window's
// message handler, so every call is answered at once and only the page's own
// work is measured. "drawn" = the page's render finished and style and layout
// were computed (a forced layout); "next frame" adds the wait for the frame
// that paints it. Two cases per tab:
//   refresh  the next board of the same fleet, a few agents changed (the common case)
//   first    the whole board onto an empty one (every row created)

import { resolve } from 'node:path';
import { bigBoard } from '../../frontend/dev/fixture.mjs';
import { serveDir } from '../../frontend/dev/static-server.mjs';
import { launch } from '../../frontend/e2e/browser.mjs';

const args = process.argv.slice(2);
const runs = Number(args[args.indexOf('--runs') + 1] || 21);
const AGENTS = 500;
const LEASES = 5000;
const TARGET_MS = 16;
const pageAt = args.indexOf('--page');
if (pageAt < 0 || !args[pageAt + 1]) {
  console.error('usage: node bench/page/run.mjs --page BUILD/frontend/dist [--runs N]');
  process.exit(2);
}
const dist = resolve(args[pageAt + 1]);

// Installed before the page's own script: the desktop window's message handler, which
// answers with the host's envelope, {result}.
function fakeWebview() {
  const empty = { agents: [], files: [], at: '0001-01-01T00:00:00Z' };
  const answers = {
    Agents: empty,
    Conflicts: { since: '0001-01-01T00:00:00Z', total: 0, byOutcome: {}, blockedNow: [], hotFiles: [], pairs: [], recent: [] },
    ShareActivity: false,
  };
  window.webkit = {
    messageHandlers: {
      varko: { postMessage: async ({ name }) => ({ result: answers[name.replace('main.Board.', '')] ?? {} }) },
    },
  };
}

/** The same fleet a moment later: every 50th agent changed its state. */
function nextBoard(base, turn) {
  const now = Date.parse(base.at) + turn * 1000;
  return {
    ...base,
    agents: base.agents.map((a, i) =>
      i % 50 === turn % 50 ? { ...a, state: a.state === 'working' ? 'idle' : 'working' } : { ...a },
    ),
    files: base.files.map((f) => ({ ...f })),
    at: new Date(now).toISOString(),
  };
}

const sum = (m) => (m ? m.slice(1).reduce((a, b) => a + Number(b), 0) : NaN);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const server = await serveDir(dist);
const { context, close } = await launch({ viewport: { width: 920, height: 660 } });
const results = [];
const rows = {};
try {
  const page = await context.newPage();
  await page.addInitScript(fakeWebview);
  await page.goto(server.url);
  await page.waitForFunction(() => typeof window.__varko?.emit === 'function');
  const base = bigBoard(AGENTS, LEASES, Date.now());
  const empty = { agents: [], files: [], at: base.at };

  // Long lists draw only what is near the visible part; count what is drawn and
  // check that the view's header speaks for the whole board.
  for (const [tab, expect] of [
    ['Agents', { selector: '.cards > li', whole: (h) => sum(h.match(/(\d+) working · (\d+) waiting for you · (\d+) other/)) === AGENTS }],
    ['Files', { selector: '.trow', whole: (h) => h.includes(`${LEASES} held right now`) }],
  ]) {
    await page.getByRole('tab', { name: new RegExp(`^${tab}`) }).click();
    for (const kind of ['refresh', 'first']) {
      // Boards travel as JSON text and are parsed before the clock starts, as the
      // desktop host's JSON literal is; the runs then happen inside the page.
      const boards = [];
      for (let i = 0; i < runs + 2; i++) {
        boards.push(JSON.stringify(kind === 'first' ? empty : nextBoard(base, i + 1000)), JSON.stringify(nextBoard(base, i)));
      }
      const t = await page.evaluate(
        async ({ boards, selector }) => {
          const settle = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20)));
          const out = [];
          for (let i = 0; i < boards.length; i += 2) {
            window.__varko.emit('agents', JSON.parse(boards[i]));
            await settle();
            await settle();
            const board = JSON.parse(boards[i + 1]);
            const t0 = performance.now();
            window.__varko.emit('agents', board);
            // The page draws in microtasks after the event (a long list draws twice
            // when it is new: once to place itself, once with its visible rows).
            await new Promise((r) => {
              const ch = new MessageChannel();
              ch.port1.onmessage = r;
              ch.port2.postMessage(0);
            });
            document.documentElement.offsetHeight; // style and layout
            const t1 = performance.now();
            await new Promise((r) => requestAnimationFrame(() => r()));
            const t2 = performance.now();
            out.push({
              draw: t1 - t0,
              frame: t2 - t0,
              count: document.querySelectorAll(selector).length,
              whole: document.querySelector('.view-head').textContent,
            });
          }
          return out;
        },
        { boards, selector: expect.selector },
      );
      for (const r of t) {
        if (r.count === 0 || !expect.whole(r.whole)) {
          throw new Error(`${tab}: nothing drawn or a wrong header (${r.count} rows, "${r.whole}")`);
        }
      }
      rows[tab] = t[0].count;
      const draw = t.slice(2).map((r) => r.draw);
      const frame = t.slice(2).map((r) => r.frame);
      results.push({ tab, kind, draw: median(draw), frame: median(frame), max: Math.max(...draw) });
    }
  }
} finally {
  await close();
  await server.close();
}

console.log(`page: ${AGENTS} agents, ${LEASES} leases in one agents event; median of ${runs} runs (target ≤ ${TARGET_MS} ms drawn)`);
console.log(`page rows drawn: Agents ${rows.Agents} of ${AGENTS}, Files ${rows.Files} of ${LEASES}`);
for (const r of results) {
  const verdict = r.draw <= TARGET_MS ? 'ok' : 'over';
  console.log(
    `page ${r.tab.padEnd(6)} ${r.kind.padEnd(7)} drawn ${r.draw.toFixed(1).padStart(6)} ms  next frame ${r.frame.toFixed(1).padStart(6)} ms  worst ${r.max.toFixed(1).padStart(6)} ms  ${verdict}`,
  );
}
