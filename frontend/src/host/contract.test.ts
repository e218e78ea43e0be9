/// <reference types="node" />
// The host's JSON of every contract type, written by its real encoders with every optional
// field present (tests/bridge/contract_fixtures.cc), must compile as that type of
// types.ts: `const x: Named['Conflicts'] = <the host's JSON>`. A literal checked against
// a type fails on a missing field, a field of another type and a field the type lacks, so
// a shape written differently on the two sides fails here.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

// ctest passes the folder the host wrote its fixtures into.
const fixtures = process.env.VARKO_CONTRACT_FIXTURES;
const HERE = dirname(fileURLToPath(import.meta.url));
const PAGE = join(HERE, '..', '..');

/** The names of `Named`'s members, read from types.ts. */
function namedTypes(): string[] {
  const text = readFileSync(join(HERE, 'types.ts'), 'utf8');
  const body = /export interface Named \{([^}]*)\}/.exec(text)![1];
  return [...body.matchAll(/^\s*'?([\w[\]]+)'?\s*:/gm)].map((m) => m[1]);
}

/** Runs tsc over `sources` (file name -> text) next to types.ts's folder; returns its complaints. */
function typeCheck(sources: Record<string, string>): string {
  const dir = mkdtempSync(join(PAGE, 'node_modules', '.contract-'));
  try {
    const types = relative(dir, join(HERE, 'types')).replaceAll('\\', '/');
    for (const [name, text] of Object.entries(sources)) {
      writeFileSync(join(dir, `${name.replace(/\.ts$/, '')}.ts`), `import type { Named } from '${types}';\n${text}`);
    }
    writeFileSync(
      join(dir, 'tsconfig.json'),
      JSON.stringify({
        compilerOptions: { strict: true, noEmit: true, target: 'ES2022', module: 'ESNext', moduleResolution: 'bundler', types: [], skipLibCheck: true },
        include: ['*.ts'],
      }),
    );
    try {
      execFileSync(process.execPath, [join(PAGE, 'node_modules', 'typescript', 'bin', 'tsc'), '-p', dir], { encoding: 'utf8' });
      return '';
    } catch (err) {
      return String((err as { stdout?: string }).stdout ?? err);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function fixtureSource(name: string, json: string): string {
  return `export const fixture: Named['${name}'] = ${json};\n`;
}

it.skipIf(!fixtures)('types every result and payload as the host writes it', () => {
  const files = readdirSync(fixtures!).filter((f) => f.endsWith('.json'));
  const names = files.map((f) => f.slice(0, -'.json'.length));
  // Both sides know the same types.
  expect([...names].sort()).toEqual(namedTypes().sort());
  const sources = Object.fromEntries(
    files.map((f, i) => [`fixture${i}.ts`, fixtureSource(names[i], readFileSync(join(fixtures!, f), 'utf8'))]),
  );
  expect(typeCheck(sources)).toBe('');
}, 60_000);

it('fails a shape written differently on the two sides', () => {
  // A field the page lacks, a field of another type, a missing field.
  const complaints = typeCheck({
    extra: fixtureSource('Focus', '{"session": "s", "at": ""}'),
    kind: fixtureSource('QuietState', '{"paused": "yes", "until": "", "muted": []}'),
    missing: fixtureSource('Connection', '{"state": "offline"}'),
  });
  expect(complaints).toMatch(/extra\.ts.*"at".*does not exist/);
  expect(complaints).toMatch(/kind\.ts.*'string' is not assignable to type 'boolean'/);
  expect(complaints).toMatch(/missing\.ts.*'since' is missing/);
}, 60_000);
