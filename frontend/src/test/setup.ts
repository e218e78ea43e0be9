import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/preact';
import { afterEach } from 'vitest';
import { useTransport } from '../host/bridge';
import { resetPageVisible } from './visibility';

afterEach(() => {
  cleanup();
  useTransport(null);
  localStorage.clear();
  document.documentElement.className = '';
  resetPageVisible();
});
