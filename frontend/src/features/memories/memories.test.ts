import { describe, expect, it } from 'vitest';
import { ZERO } from '../../test/fakeHost';
import { currentRepo, memoryMeta } from './memories';

describe('memoryMeta', () => {
  const now = Date.parse('2025-06-01T12:00:00Z');
  const twoDays = '2025-05-30T12:00:00Z';
  it.each([
    [{ memory_type: 'fact', created_at: twoDays, similarity: 0.874 }, 'fact · 2d ago · 87% match'],
    [{ memory_type: 'fact', created_at: twoDays, similarity: 0.875 }, 'fact · 2d ago · 88% match'],
    [{ memory_type: '', created_at: twoDays }, '2d ago'],
    [{ memory_type: 'decision', created_at: ZERO, similarity: 0 }, 'decision'],
    [{ memory_type: '', created_at: ZERO }, ''],
  ])('%j', (m, want) => {
    expect(memoryMeta(m, now)).toBe(want);
  });
});

it('currentRepo prefers the picked repo, then the first known one', () => {
  expect(currentRepo('api', ['docs', 'shop'])).toBe('api');
  expect(currentRepo('', ['docs', 'shop'])).toBe('docs');
  expect(currentRepo('', [])).toBe('');
});
