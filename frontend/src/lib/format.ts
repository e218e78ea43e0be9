// Formatting shared by the views. Pure functions of their input and the clock.

import type { Connection, Time } from '../host/types';

/** The state of an agent that waits for the user; the one place the page spells it. */
export const WAITING = 'waiting for you';

const rfc3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(\.\d+)?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

/** Milliseconds since the epoch, or NaN for text that is not RFC 3339. */
export function parseTime(text: string): number {
  const m = rfc3339.exec(text);
  if (!m) return NaN;
  const [, y, mo, d, h, mi, s, frac, , sign, oh, om] = m;
  const date = new Date(0);
  // setUTCFullYear keeps years below 100 as they are (Date.UTC would add 1900).
  date.setUTCFullYear(+y, +mo - 1, +d);
  date.setUTCHours(+h, +mi, +s, 0);
  let ms = date.getTime() + (frac ? Number(frac) * 1000 : 0);
  if (sign) ms -= (sign === '-' ? -1 : 1) * (+oh * 60 + +om) * 60_000;
  return ms;
}

export function isZeroTime(t: Time | null | undefined): boolean {
  return !t || t.startsWith('0001');
}

/** Compact age of a time ("42s", "5m", "3h", "2d"); empty for no time. */
export function timeAgo(t: Time | null | undefined, now: number = Date.now()): string {
  if (isZeroTime(t)) return '';
  const at = parseTime(t!);
  if (Number.isNaN(at)) return '';
  const s = Math.max(0, Math.floor((now - at) / 1000 + 0.5));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60 + 0.5)}m`;
  if (s < 86400) return `${Math.floor(s / 3600 + 0.5)}h`;
  return `${Math.floor(s / 86400 + 0.5)}d`;
}

export type StateClass = 'waiting' | 'working' | 'idle';

export function stateClass(state: string | null | undefined): StateClass {
  if (state === WAITING) return 'waiting';
  if (state === 'working') return 'working';
  return 'idle';
}

/** The words for what a status dot's colour shows. */
export function stateLabel(state: string | null | undefined): string {
  const cls = stateClass(state);
  return cls === 'waiting' ? WAITING : cls === 'working' ? 'working' : 'not working';
}

function twoDigits(n: number): string {
  return String(n).padStart(2, '0');
}

/**
 * The words for a board that is not fresh, as the status-bar item's tooltip says them:
 * "can't reach Varko since 14:05" (with the date when that began on an earlier day,
 * local time), "key refused" or "signed out"; empty when fresh.
 */
export function connectionWords(c: Connection | null | undefined, now: number = Date.now()): string {
  if (!c || c.state === 'fresh') return '';
  if (c.state === 'keyRefused') return 'key refused';
  if (c.state === 'signedOut') return 'signed out';
  const at = parseTime(c.since);
  if (Number.isNaN(at)) return "can't reach Varko";
  const since = new Date(at);
  const today = new Date(now);
  const time = `${twoDigits(since.getHours())}:${twoDigits(since.getMinutes())}`;
  const sameDay =
    since.getFullYear() === today.getFullYear() &&
    since.getMonth() === today.getMonth() &&
    since.getDate() === today.getDate();
  const date = `${since.getFullYear()}-${twoDigits(since.getMonth() + 1)}-${twoDigits(since.getDate())}`;
  return `can't reach Varko since ${sameDay ? time : `${date} ${time}`}`;
}

export type Tone = 'no' | 'wait' | 'warn';

export const outcomeLabels: Readonly<Record<string, { label: string; tone: Tone }>> = {
  deny: { label: 'refused', tone: 'no' },
  busy: { label: 'rate limited', tone: 'no' },
  'git-deny': { label: 'git wipe blocked', tone: 'no' },
  waited: { label: 'waited in line', tone: 'wait' },
  warn: { label: 'other worktree', tone: 'warn' },
  'shared-edit': { label: 'shared edit', tone: 'warn' },
};

export function outcomeLabel(outcome: string): { label: string; tone: Tone } {
  return Object.hasOwn(outcomeLabels, outcome)
    ? outcomeLabels[outcome]
    : { label: outcome, tone: 'warn' };
}

/** The repo a resource belongs to: its first path segment. */
export function repoOf(resource: string): string {
  const i = resource.indexOf('/');
  return i < 0 ? resource : resource.slice(0, i);
}

/** The path inside the repo; the whole resource when there is nothing after the first "/". */
export function pathInRepo(resource: string): string {
  const i = resource.indexOf('/');
  const rest = i < 0 ? '' : resource.slice(i + 1);
  return rest === '' ? resource : rest;
}

/** "path@host" → "name · host", e.g. "/home/dev/src/shop@build-box.local" → "shop · build-box". */
export function checkoutLabel(tag: string | null | undefined): string {
  if (!tag) return '';
  const at = tag.lastIndexOf('@');
  const path = at < 0 ? tag : tag.slice(0, at);
  let host = at < 0 ? '' : tag.slice(at + 1);
  const parts = path.split(/[/\\]/).filter((p) => p !== '');
  const name = parts.length ? parts[parts.length - 1] : path;
  if (host.endsWith('.local')) host = host.slice(0, -'.local'.length);
  return [name, host].filter((p) => p !== '').join(' · ');
}

/** "1 file", "2 files": count and noun. */
export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}
