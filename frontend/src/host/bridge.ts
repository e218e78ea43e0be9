// The page's one road to the host. Views import `board` (the host's operations as
// typed functions, from operations.ts) and `onAgents`, and never touch `window`
// themselves.
//
// Two transports, picked once at start:
//  - inside the desktop window, the webview's script message handler
//    `varko`: postMessage({name, args}, {signal}) answers with a promise of the
//    host's envelope, {result} or {error: {kind, message}} (decoded in reply.ts);
//    aborting the signal cancels the call in the host; the host pushes events by
//    calling window.__varko.emit(name, payload); the page's own events go the same
//    road as calls, as postMessage({event, payload});
//  - in a browser (varko-web), HTTP on the page's own origin:
//    POST /bridge/call and the event stream GET /bridge/events, both carrying
//    the per-start token that varko-web put into the URL fragment (#token=…).
//    The page moves the token from the address into the tab's session storage at
//    once, so it stays out of the address bar, the history and bookmarks; a reload
//    finds it there. It sends no page events: a browser tab never rests.

import { calls, functionsOf, type CallOptions } from './operations';
import type { EventName, PageEventName, PagePayloadOf, PayloadOf } from './events';
import type { QuietState, Snapshot } from './types';

import { BridgeError, carriesError, decodeReply, failureText } from './reply';

export { BridgeError, failureText } from './reply';

export interface Transport {
  /** `options.signal` aborting means the reply is no longer wanted; the call may then never settle. */
  call(name: string, args: unknown[], options?: CallOptions): Promise<unknown>;
  /** Starts delivering `name` events; returns the function that stops it. */
  listen(name: string, handler: (payload: unknown) => void): () => void;
  /** Sends a page event (see pageEvents in events.ts); a host without a use for it has none. */
  send?(name: string, payload: unknown): void;
}

type Handler = (payload: unknown) => void;

/**
 * Event handlers by name, fed by whichever transport is active. The host may speak before
 * the page listens (a notification chosen while the page is still loading): the latest
 * event of a name nobody listens to yet is kept and handed to its first listener.
 */
export class Hub {
  private handlers = new Map<string, Set<Handler>>();
  private unheard = new Map<string, unknown>();
  add(name: string, h: Handler): () => void {
    let set = this.handlers.get(name);
    if (!set) this.handlers.set(name, (set = new Set()));
    set.add(h);
    if (this.unheard.has(name)) {
      const payload = this.unheard.get(name);
      this.unheard.delete(name);
      h(payload);
    }
    return () => set!.delete(h);
  }
  emit(name: string, payload: unknown): void {
    const set = this.handlers.get(name);
    if (!set?.size) {
      this.unheard.set(name, payload);
      return;
    }
    for (const h of [...set]) h(payload);
  }
}

interface WebkitHandler {
  postMessage(message: unknown, options?: { signal?: AbortSignal }): Promise<unknown> | unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, WebkitHandler | undefined> };
    __varko?: { emit(name: string, payload: unknown): void };
    /** Events the host sent before the page's bridge was set up, oldest first. */
    __varkoEarly?: [string, unknown][];
  }
}

/** The desktop window: WebKit's reply-capable message handler. */
export function webviewTransport(handler: WebkitHandler, win: Window = window): Transport {
  const hub = new Hub();
  win.__varko = { emit: (name, payload) => hub.emit(name, payload) };
  for (const [name, payload] of win.__varkoEarly?.splice(0) ?? []) hub.emit(name, payload);
  return {
    async call(name, args, options) {
      let reply: unknown;
      try {
        reply = await handler.postMessage({ name, args }, options?.signal ? { signal: options.signal } : undefined);
      } catch (err) {
        // The message never reached the host, or the call was cancelled.
        throw new BridgeError('Error', failureText(err));
      }
      return decodeReply(reply);
    },
    listen: (name, h) => hub.add(name, h),
    send(name, payload) {
      // Nobody waits for the answer; a host that refuses the event costs the page nothing.
      Promise.resolve(handler.postMessage({ event: name, payload })).catch(() => {});
    },
  };
}

/** Reads the varko-web token from a URL fragment such as "#token=abc". */
export function tokenFromHash(hash: string): string {
  return new URLSearchParams(hash.replace(/^#/, '')).get('token') ?? '';
}

const TOKEN_KEY = 'varko-web-token';

/**
 * The varko-web token. One in the address's fragment wins (a new start of varko-web
 * brings a new one): it is kept in session storage and taken out of the address with
 * history.replaceState, leaving any other part of the fragment. Without one, the token
 * kept earlier in this tab, else empty.
 */
export function takeToken(
  win: Pick<Window, 'location' | 'history'> = window,
  storage: Pick<Storage, 'getItem' | 'setItem'> | undefined = sessionStorageOrNothing(),
): string {
  const { location: loc, history } = win;
  const params = new URLSearchParams(loc.hash.replace(/^#/, ''));
  const fresh = params.get('token');
  if (fresh === null) return storage?.getItem(TOKEN_KEY) ?? '';
  try {
    storage?.setItem(TOKEN_KEY, fresh);
  } catch {
    // Storage refused (full or blocked): the token still works until the page reloads.
  }
  params.delete('token');
  const rest = params.toString();
  history.replaceState(history.state, '', loc.pathname + loc.search + (rest ? `#${rest}` : ''));
  return fresh;
}

function sessionStorageOrNothing(): Storage | undefined {
  try {
    return typeof sessionStorage === 'undefined' ? undefined : sessionStorage;
  } catch {
    return undefined; // storage blocked by the browser's settings
  }
}

/** The agent an address opens the board on ("#token=abc&agent=cart-fix"); "" for none. */
export function agentFromHash(hash: string): string {
  return new URLSearchParams(hash.replace(/^#/, '')).get('agent') ?? '';
}

/** varko-web: HTTP calls and a server-sent event stream on the page's origin. */
export function httpTransport(
  token: string,
  deps: { fetch?: typeof fetch; EventSource?: typeof EventSource } = {},
): Transport {
  const doFetch = deps.fetch ?? ((input, init) => fetch(input, init));
  const ES = deps.EventSource ?? globalThis.EventSource;
  const hub = new Hub();
  let source: EventSource | null = null;
  const listening = new Set<string>();

  return {
    async call(name, args, options) {
      let res: Response;
      try {
        // Aborting closes the connection, which is how varko-web hears that a call is no longer wanted.
        res = await doFetch('/bridge/call', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Varko-Token': token },
          body: JSON.stringify({ name, args }),
          signal: options?.signal,
        });
      } catch (err) {
        throw new BridgeError('NetworkError', `can't reach varko-web: ${failureText(err)}`);
      }
      let body: unknown;
      try {
        body = await res.json();
      } catch {
        throw new BridgeError('HttpError', `varko-web returned ${res.status}`);
      }
      if (!res.ok && !carriesError(body)) throw new BridgeError('HttpError', `varko-web returned ${res.status}`);
      return decodeReply(body);
    },
    listen(name, h) {
      if (!source) {
        // EventSource cannot send headers, so the token rides in the query.
        source = new ES(`/bridge/events?token=${encodeURIComponent(token)}`);
      }
      if (!listening.has(name)) {
        listening.add(name);
        source.addEventListener(name, (e) => {
          let payload: unknown;
          try {
            payload = JSON.parse((e as MessageEvent<string>).data);
          } catch {
            return; // a garbled event is dropped; the next refresh brings a whole board
          }
          hub.emit(name, payload);
        });
      }
      return hub.add(name, h);
    },
  };
}

function pickTransport(): Transport {
  const handler = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.varko : undefined;
  if (handler) return webviewTransport(handler);
  return httpTransport(typeof window !== 'undefined' ? takeToken() : '');
}

let transport: Transport | null = null;

function current(): Transport {
  return (transport ??= pickTransport());
}

/** Replaces the transport (tests, and the page's fixture harness). */
export function useTransport(t: Transport | null): void {
  transport = t;
}

/** The host's Board operations, e.g. `board.conflicts(24)`; each rejects with a BridgeError. */
export const board = functionsOf(calls.board, (name, args, options) => current().call(name, args, options));

export type { PauseLength } from './operations';

/**
 * The notification choices the desktop program keeps (pause, muted repositories). Each
 * call answers with the state after it. A host without notifications (varko-web) has
 * none of these and rejects with a ReferenceError.
 */
export const notifier = functionsOf(calls.notifier, (name, args, options) => current().call(name, args, options));

/**
 * Subscribes to one of the host's events (see events.ts); returns the unsubscribe function.
 * The payload is taken as the contract types it, unchecked.
 */
export function on<E extends EventName>(name: E, handler: (payload: PayloadOf<E>) => void): () => void {
  return current().listen(name, (payload) => handler(payload as PayloadOf<E>));
}

/** Sends one of the page's events to the host (see pageEvents in events.ts). */
export function sendPageEvent<E extends PageEventName>(name: E, payload: PagePayloadOf<E>): void {
  current().send?.(name, payload);
}

/** The notification choices whenever they change (from the status-bar menu, or a pause ending). */
export function onQuiet(handler: (state: QuietState) => void): () => void {
  return on('quiet', handler);
}

/** The host asks to show one agent (a status-bar entry or a notification was chosen). */
export function onFocusAgent(handler: (session: string) => void): () => void {
  return on('focus', (payload) => {
    const session = (payload as Partial<PayloadOf<'focus'>> | null)?.session;
    if (typeof session === 'string' && session) handler(session);
  });
}

/** Subscribes to every new board the host pushes; returns the unsubscribe function. */
export function onAgents(handler: (snapshot: Snapshot) => void): () => void {
  return on('agents', handler);
}
