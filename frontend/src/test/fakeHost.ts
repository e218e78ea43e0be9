// A host for component tests: answers `Board` calls from a table of handlers,
// records every call, and pushes boards like the real host does.

import { BridgeError, useTransport, type Transport } from '../bridge';
import { BOARD_PREFIX, type OperationName } from '../operations';
import type { Snapshot } from '../types';

type Handler = (...args: any[]) => unknown;
/** Handlers by operation name; a misspelt name does not compile. */
type Handlers = Partial<Record<OperationName, Handler>>;

export interface FakeHost {
  calls: Array<{ method: string; args: unknown[] }>;
  callsOf(method: OperationName): unknown[][];
  emit(snapshot: Snapshot): void;
  handlers: Handlers;
}

/** A handler result that rejects like the host's RuntimeError. */
export function hostError(message: string): never {
  throw new BridgeError('RuntimeError', message);
}

/** A promise with its resolve and reject exposed, for replies that arrive later. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

export function installFakeHost(handlers: Handlers = {}): FakeHost {
  const listeners = new Set<(p: unknown) => void>();
  const host: FakeHost = {
    calls: [],
    handlers,
    callsOf: (m) => host.calls.filter((c) => c.method === m).map((c) => c.args),
    emit: (snapshot) => listeners.forEach((l) => l(snapshot)),
  };
  const transport: Transport = {
    async call(name, args) {
      const method = name.startsWith(BOARD_PREFIX) ? name.slice(BOARD_PREFIX.length) : name;
      host.calls.push({ method, args });
      const h = host.handlers[method as OperationName];
      if (!h) throw new BridgeError('ReferenceError', `no handler for ${name}`);
      return h(...args);
    },
    listen(name, handler) {
      if (name !== 'agents') return () => {};
      listeners.add(handler);
      return () => listeners.delete(handler);
    },
  };
  useTransport(transport);
  return host;
}

export const ZERO = '0001-01-01T00:00:00Z';

export function snapshot(part: Partial<Snapshot> = {}): Snapshot {
  return { agents: [], files: [], at: new Date().toISOString(), ...part };
}
