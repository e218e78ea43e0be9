// Starts varko-devservice and varko-web for the end-to-end tests, on loopback ports,
// each in a fresh home directory, and ends them again.

import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const WEB = process.env.VARKO_WEB_BIN;
export const DEVSERVICE = process.env.VARKO_DEVSERVICE_BIN;

/** Runs `bin`, waits for the line "<prefix>: <url>" and returns the url and a stop function. */
async function startPrinting(bin, args, env, prefix) {
  const child = spawn(bin, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (d) => (errors += d));
  const url = await new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error(`${bin} printed no address: ${errors}`)), 15_000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = new RegExp(`^${prefix}: (\\S+)`, 'm').exec(out);
      if (m) {
        clearTimeout(timer);
        ok(m[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`${bin} ended with ${code}: ${errors}`));
    });
  });
  const stop = () =>
    new Promise((done) => {
      if (child.exitCode !== null) return done();
      child.once('exit', done);
      child.kill('SIGTERM');
    });
  return { url, stop };
}

export async function tempHome() {
  const dir = await mkdtemp(join(tmpdir(), 'varko-e2e-home-'));
  return { dir, remove: () => rm(dir, { recursive: true, force: true }) };
}

/**
 * The stand-in service with its demo fleet, nearly frozen so that the page holds
 * still; with `demo: false` it starts with nobody on the board.
 */
export async function startDevservice(home, key, { demo = true } = {}) {
  const { url, stop } = await startPrinting(
    DEVSERVICE,
    ['--port', '0', '--key', key, ...(demo ? ['--demo'] : []), '--home', home, '--seed', '7', '--speed', '0.001'],
    { ...process.env, HOME: home },
    'varko-devservice',
  );
  const control = async (method, path, body) => {
    const res = await fetch(new URL(path, url), {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    return res.json();
  };
  return { url, stop, control };
}

/** varko-web with the given configuration; `key` and `apiUrl` may be omitted. */
export async function startWeb({ home, key, apiUrl }) {
  const env = { ...process.env, HOME: home };
  delete env.VARKO_API_KEY;
  delete env.VARKO_API_URL;
  if (key) env.VARKO_API_KEY = key;
  if (apiUrl) env.VARKO_API_URL = apiUrl;
  return startPrinting(WEB, ['--port', '0'], env, 'varko-web');
}

/** A loopback port on which nothing listens. */
export function closedPort() {
  return new Promise((ok) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}
