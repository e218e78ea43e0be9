#!/usr/bin/env node
// A stand-in for varko-web with canned data: serves the built page and answers
// the bridge over HTTP, so the page can be developed and looked at without the
// host. Loopback only.
//
//   node dev/fake-web.mjs [--port 5174] [--dist dist] [--signed-out] [--error TEXT]
//
// Control routes for scripts: POST /_fake/board (a snapshot, pushed to every
// page), GET /_fake/sent (messages sent), POST /_fake/fail ({"method": "Send",
// "message": "..."}; an empty message heals it).

import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  fixtureBoard,
  fixtureConflicts,
  fixtureLocalActivity,
  fixtureMemories,
  fixtureRules,
  fixtureSearch,
  fixtureSharedActivity,
} from './fixture.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : dflt;
};
const port = Number(opt('--port', '5174'));
const dist = resolve(opt('--dist', join(here, '..', 'dist')));
const token = opt('--token', randomBytes(16).toString('hex'));

let board = fixtureBoard();
if (args.includes('--signed-out')) board = { agents: null, files: null, signedOut: true, at: board.at };
if (args.includes('--error')) board.error = opt('--error', "Can't reach Varko right now. Showing the last board; retrying.");
let share = false;
const sent = [];
const failing = new Map();
const streams = new Set();

class HostError extends Error {}

const methods = {
  Agents: () => board,
  Conflicts: (hours) => fixtureConflicts(hours),
  LocalActivity: (session) => fixtureLocalActivity(session),
  Activity: (session) => fixtureSharedActivity(session),
  ShareActivity: () => share,
  SetShareActivity: (on) => {
    share = on === true;
    return {};
  },
  Rules: (repo) => fixtureRules[repo] ?? [],
  Recent: () => fixtureMemories(),
  Search: (query) => (query.trim() ? fixtureSearch(query) : []),
  Send: (session, message) => {
    if (!session || !String(message).trim()) throw new HostError('pick an agent and write a message');
    sent.push({ session, message: String(message).trim() });
    return {};
  },
};

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

function json(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(body));
}

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return Buffer.concat(chunks).toString('utf8');
}

function push(snapshot) {
  for (const res of streams) res.write(`event: agents\ndata: ${JSON.stringify(snapshot)}\n\n`);
}

const server = createServer(async (req, res) => {
  const url = new URL(req.url, `http://${req.headers.host}`);
  try {
    if (url.pathname === '/bridge/call' && req.method === 'POST') {
      if (req.headers['x-varko-token'] !== token) return json(res, 403, { error: { kind: 'Forbidden', message: 'bad token' } });
      const { name, args: callArgs = [] } = JSON.parse(await readBody(req));
      const short = String(name).replace(/^main\.Board\./, '');
      if (!String(name).startsWith('main.Board.') || !Object.hasOwn(methods, short)) {
        return json(res, 200, { error: { kind: 'ReferenceError', message: `unknown method ${name}` } });
      }
      if (failing.has(short)) return json(res, 200, { error: { kind: 'RuntimeError', message: failing.get(short) } });
      try {
        return json(res, 200, { result: methods[short](...callArgs) });
      } catch (err) {
        if (err instanceof HostError) return json(res, 200, { error: { kind: 'RuntimeError', message: err.message } });
        throw err;
      }
    }
    if (url.pathname === '/bridge/events') {
      if (url.searchParams.get('token') !== token) return json(res, 403, { error: { kind: 'Forbidden', message: 'bad token' } });
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      res.write(`event: agents\ndata: ${JSON.stringify(board)}\n\n`);
      streams.add(res);
      req.on('close', () => streams.delete(res));
      return;
    }
    if (url.pathname === '/_fake/board' && req.method === 'POST') {
      board = JSON.parse(await readBody(req));
      push(board);
      return json(res, 200, {});
    }
    if (url.pathname === '/_fake/sent') return json(res, 200, sent);
    if (url.pathname === '/_fake/fail' && req.method === 'POST') {
      const { method, message } = JSON.parse(await readBody(req));
      if (message) failing.set(method, message);
      else failing.delete(method);
      return json(res, 200, {});
    }
    // Static files from dist; nothing outside it.
    const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname).replace(/^\/+/, '');
    const file = normalize(join(dist, rel));
    if (!file.startsWith(dist + '/')) return json(res, 404, {});
    const body = await readFile(file).catch(() => null);
    if (!body) return json(res, 404, {});
    res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  } catch (err) {
    json(res, 500, { error: { kind: 'Error', message: String(err) } });
  }
});

server.listen(port, '127.0.0.1', () => {
  const { port: bound } = server.address();
  console.log(`fake-web: http://127.0.0.1:${bound}/#token=${token}`);
});
