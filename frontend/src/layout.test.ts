/// <reference types="node" />
// Which folder of the page may import which, so the page stays laid out by feature:
//   app/            the frame; imports anything, and only main.tsx imports it
//   features/<x>/   one view or control with its host calls and styles; imports no other feature
//   components/     shared parts; import no feature
//   lib/            shared helpers; import no feature and no component
//   host/           the host's contract and transports; import nothing else of the page
//   test/           helpers for the tests
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const SRC = dirname(fileURLToPath(import.meta.url));

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sources(join(dir, e.name)) : /\.(ts|tsx)$/.test(e.name) ? [join(dir, e.name)] : [],
  );
}

/** The folder a file belongs to: "app", "features/agents", "lib", ... or the file itself at the top. */
function part(file: string): string {
  const [first, second] = file.split('/');
  if (first === 'features') return `features/${second}`;
  return file.includes('/') ? first : file;
}

const isTest = (file: string) => /\.test\.tsx?$/.test(file);

/** Why `from` may not import `to` (paths under src/), or null if it may. */
export function forbidden(from: string, to: string): string | null {
  const a = part(from);
  const b = part(to);
  if (a === b || b === 'styles' || b === 'assets') return null;
  if (b === 'app') return from === 'main.tsx' ? null : 'nothing imports app/';
  if (b === 'test') return isTest(from) || a === 'test' ? null : 'only tests import test/';
  if (a === 'app' || a === 'main.tsx') return null;
  if (b.startsWith('features/')) return a === 'test' ? null : `${a} imports a feature`;
  if (a === 'host') return 'host/ imports nothing else of the page';
  if ((a === 'lib' || a === 'test') && b === 'components') return `${a} imports a component`;
  return null;
}

function importsOf(file: string): string[] {
  const text = readFileSync(join(SRC, file), 'utf8');
  const specs = [...text.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)['"](\.[^'"]+)['"]/g)].map((m) => m[1]);
  return specs.map((s) => relative(SRC, resolve(dirname(join(SRC, file)), s)));
}

describe('the page’s layout', () => {
  it('keeps every import in its direction', () => {
    const edges = sources(SRC)
      .map((f) => relative(SRC, f))
      .flatMap((f) => importsOf(f).map((to) => ({ from: f, to })));
    // The scan sees imports at all (an App without its views would mean it reads nothing).
    expect(edges).toContainEqual({ from: 'app/App.tsx', to: 'features/agents/AgentsView' });
    const wrong = edges.flatMap(({ from, to }) => {
      const why = forbidden(from, to);
      return why ? [`${from} -> ${to}: ${why}`] : [];
    });
    expect(wrong).toEqual([]);
  });

  it.each([
    ['features/conflicts/ConflictsView.tsx', 'features/agents/AgentsView', 'features/conflicts imports a feature'],
    ['features/agents/AgentsView.tsx', 'app/theme', 'nothing imports app/'],
    ['components/MessageForm.tsx', 'features/quiet/quiet', 'components imports a feature'],
    ['lib/keys.ts', 'components/Windowed', 'lib imports a component'],
    ['host/bridge.ts', 'lib/format', 'host/ imports nothing else of the page'],
    ['features/agents/agents.ts', 'test/records', 'only tests import test/'],
    ['features/agents/AgentsView.tsx', 'components/MessageForm', null],
    ['features/agents/AgentsView.test.tsx', 'test/fakeHost', null],
    ['main.tsx', 'app/App', null],
  ])('judges %s -> %s', (from, to, why) => {
    expect(forbidden(from, to)).toBe(why);
  });
});
