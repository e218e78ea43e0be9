// A host for component tests: answers `Board` and `Notifier` calls from a table of
// handlers, records every call, and pushes boards and other events like the real host.

import { BridgeError, useTransport, type Transport } from '../host/bridge';
import type { EventName, PayloadOf } from '../host/events';
import { calls, type OperationName } from '../host/operations';
import type { Snapshot } from '../host/types';

type Handler = (...args: any[]) => unknown;
/** Board methods by plain name ("Agents"), the Notifier's with their service ("Notifier.Pause"). */
type Method = OperationName | `Notifier.${keyof typeof calls.notifier.operations}`;
/** Handlers by method; a misspelt name does not compile. */
type Handlers = Partial<Record<Method, Handler>>;

export interface FakeHost {
  calls: Array<{ method: string; args: unknown[] }>;
  callsOf(method: Method): unknown[][];
  emit(snapshot: Snapshot): void;
  /** Pushes any other host event ("focus", "quiet"). */
  emitEvent<E extends EventName>(name: E, payload: PayloadOf<E>): void;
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

/** A method without a handler rejects like an unknown name. */
export function installFakeHost(handlers: Handlers = {}): FakeHost {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const fire = (name: string, payload: unknown) => listeners.get(name)?.forEach((l) => l(payload));
  const host: FakeHost = {
    calls: [],
    handlers,
    callsOf: (m) => host.calls.filter((c) => c.method === m).map((c) => c.args),
    emit: (snapshot) => fire('agents', snapshot),
    emitEvent: fire,
  };
  const transport: Transport = {
    async call(name, args) {
      const { prefix } = calls.board;
      const method = name.startsWith(prefix) ? name.slice(prefix.length) : name.replace(/^main\./, '');
      host.calls.push({ method, args });
      const h = host.handlers[method as Method];
      if (!h) throw new BridgeError('ReferenceError', `no handler for ${name}`);
      return h(...args);
    },
    listen(name, handler) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(handler);
      return () => set!.delete(handler);
    },
  };
  useTransport(transport);
  return host;
}

export { snapshot, ZERO } from './records';
