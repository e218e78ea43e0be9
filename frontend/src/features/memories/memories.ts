import { isZeroTime, timeAgo } from '../../lib/format';
import type { Memory } from '../../host/types';

/** The muted line under a memory: type · age · match, each part only when present. */
export function memoryMeta(m: Pick<Memory, 'memory_type' | 'created_at' | 'similarity'>, now?: number): string {
  const parts: string[] = [];
  if (m.memory_type) parts.push(m.memory_type);
  if (!isZeroTime(m.created_at)) {
    const age = timeAgo(m.created_at, now);
    if (age) parts.push(`${age} ago`);
  }
  if (m.similarity) parts.push(`${Math.floor(m.similarity * 100 + 0.5)}% match`);
  return parts.join(' · ');
}

/** The picked repo, else the first known one, else "". */
export function currentRepo(picked: string, repos: readonly string[]): string {
  return picked || repos[0] || '';
}

export const RECENT_LIMIT = 40;
