import { describe, expect, it, vi } from 'vitest';
import { BridgeError, httpTransport, takeToken, tokenFromHash, webviewTransport } from './bridge';

function reply(status: number, body: unknown) {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
}

describe('httpTransport', () => {
  it('posts the name and arguments with the token and returns the result', async () => {
    const fetch = vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) => reply(200, { result: [1, 2] }));
    const t = httpTransport('tok en', { fetch });
    await expect(t.call('main.Board.Rules', ['shop'])).resolves.toEqual([1, 2]);
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe('/bridge/call');
    expect(init?.method).toBe('POST');
    expect(new Headers(init?.headers).get('X-Varko-Token')).toBe('tok en');
    expect(JSON.parse(String(init?.body))).toEqual({ name: 'main.Board.Rules', args: ['shop'] });
  });

  it.each([
    ['an error reply', reply(200, { error: { kind: 'RuntimeError', message: 'Varko returned 500' } }), 'RuntimeError: Varko returned 500'],
    ['an error reply with a failing status', reply(403, { error: { kind: 'Forbidden', message: 'bad token' } }), 'Forbidden: bad token'],
    ['a failing status without JSON', reply(502, 'Bad Gateway'), 'HttpError: varko-web returned 502'],
  ])('rejects on %s', async (_, res, text) => {
    const t = httpTransport('t', { fetch: async () => res });
    const err = (await t.call('main.Board.Send', ['s', 'hi']).catch((e: unknown) => e)) as BridgeError;
    expect(err).toBeInstanceOf(BridgeError);
    expect(err.message).toBe(text);
  });

  it('rejects with a network error when varko-web cannot be reached', async () => {
    const t = httpTransport('t', {
      fetch: async () => {
        throw new TypeError('Failed to fetch');
      },
    });
    await expect(t.call('main.Board.Agents', [])).rejects.toThrow("NetworkError: can't reach varko-web: Failed to fetch");
  });

  it('subscribes once to the event stream with the token in the query and decodes each event', () => {
    const sources: FakeSource[] = [];
    class FakeSource {
      listeners = new Map<string, (e: MessageEvent) => void>();
      constructor(readonly url: string) {
        sources.push(this);
      }
      addEventListener(name: string, fn: (e: MessageEvent) => void) {
        this.listeners.set(name, fn);
      }
      fire(name: string, data: string) {
        this.listeners.get(name)?.(new MessageEvent(name, { data }));
      }
    }
    const t = httpTransport('a&b', { EventSource: FakeSource as unknown as typeof EventSource });
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = t.listen('agents', first);
    t.listen('agents', second);
    expect(sources).toHaveLength(1);
    expect(sources[0].url).toBe('/bridge/events?token=a%26b');

    sources[0].fire('agents', '{"agents":[],"at":"x"}');
    sources[0].fire('agents', '{not json');
    stopFirst();
    sources[0].fire('agents', '{"agents":null,"at":"y"}');
    expect(first.mock.calls).toEqual([[{ agents: [], at: 'x' }]]);
    expect(second.mock.calls).toEqual([[{ agents: [], at: 'x' }], [{ agents: null, at: 'y' }]]);
  });
});

describe('webviewTransport', () => {
  it('passes name, arguments and the signal to the message handler and returns the result it carries', async () => {
    const postMessage = vi.fn(async (_message: unknown, _options?: unknown) => ({ result: { total: 3 } }));
    const t = webviewTransport({ postMessage }, window);
    const signal = new AbortController().signal;
    await expect(t.call('main.Board.Conflicts', [24], { signal })).resolves.toEqual({ total: 3 });
    expect(postMessage).toHaveBeenCalledWith({ name: 'main.Board.Conflicts', args: [24] }, { signal });
  });

  it.each([
    ['an error reply', async () => ({ error: { kind: 'RuntimeError', message: 'Varko returned 403: a: b' } }), 'RuntimeError', 'Varko returned 403: a: b'],
    ['an error reply without a kind', async () => ({ error: { message: 'lost' } }), 'Error', 'lost'],
    ['a message that never reached the host', async () => Promise.reject(new Error('no handler')), 'Error', 'no handler'],
    ['a cancelled call', async () => Promise.reject(new DOMException('the call was cancelled', 'AbortError')), 'Error', 'the call was cancelled'],
  ])('turns %s into a BridgeError', async (_, answer, kind, detail) => {
    const t = webviewTransport({ postMessage: answer }, window);
    const err = await t.call('main.Board.Send', []).catch((e) => e);
    expect(err).toBeInstanceOf(BridgeError);
    expect(err).toMatchObject({ kind, detail, message: `${kind}: ${detail}` });
  });

  it('delivers what the host emits through window.__varko', () => {
    const t = webviewTransport({ postMessage: async () => null }, window);
    const seen = vi.fn();
    const stop = t.listen('agents', seen);
    window.__varko!.emit('agents', { at: 'a' });
    window.__varko!.emit('other', { at: 'b' });
    stop();
    window.__varko!.emit('agents', { at: 'c' });
    expect(seen.mock.calls).toEqual([[{ at: 'a' }]]);
  });

  it('hands what the host said before anyone listened to the first listener, the latest of each name', () => {
    // Sent by the host's script before the page set up its bridge...
    window.__varkoEarly = [
      ['focus', { session: 'old' }],
      ['focus', { session: 'cart-fix' }],
      ['quiet', { muted: [] }],
    ];
    const t = webviewTransport({ postMessage: async () => null }, window);
    // ...and after, before the page listens.
    window.__varko!.emit('agents', { at: 'a' });
    expect(window.__varkoEarly).toEqual([]);

    const focus = vi.fn();
    const agents = vi.fn();
    t.listen('focus', focus);
    t.listen('agents', agents);
    const later = vi.fn();
    t.listen('focus', later);
    expect(focus.mock.calls).toEqual([[{ session: 'cart-fix' }]]);
    expect(agents.mock.calls).toEqual([[{ at: 'a' }]]);
    expect(later).not.toHaveBeenCalled();
  });
});

it.each([
  ['#token=abc', 'abc'],
  ['#token=a%2Bb&x=1', 'a+b'],
  ['', ''],
  ['#other=1', ''],
])('tokenFromHash(%j)', (hash, want) => {
  expect(tokenFromHash(hash)).toBe(want);
});

describe('takeToken', () => {
  function page(address: string) {
    const url = new URL(address);
    const history = {
      state: null,
      replaceState: vi.fn((_state: unknown, _title: string, to?: string | URL | null) => {
        const next = new URL(String(to), url);
        url.hash = next.hash;
      }),
    };
    const kept = new Map<string, string>();
    const storage = {
      getItem: (k: string) => kept.get(k) ?? null,
      setItem: (k: string, v: string) => void kept.set(k, v),
    };
    const win = {
      get location() {
        return { hash: url.hash, pathname: url.pathname, search: url.search } as Location;
      },
      history: history as unknown as History,
    };
    return { url, history, storage, win };
  }

  it.each([
    ['http://127.0.0.1:8765/#token=abc', 'abc', ''],
    ['http://127.0.0.1:8765/?x=1#view=files&token=abc', 'abc', '#view=files'],
  ])('moves the token of %s out of the address into session storage', (address, token, hashAfter) => {
    const p = page(address);
    expect(takeToken(p.win, p.storage)).toBe(token);
    expect(p.url.hash).toBe(hashAfter);
    expect(p.url.href).not.toContain(token);
    expect(p.storage.getItem('varko-web-token')).toBe(token);
    // A reload of the cleaned address finds the token kept for the tab.
    expect(takeToken(p.win, p.storage)).toBe(token);
  });

  it('prefers a token in the address to an older one kept for the tab', () => {
    const p = page('http://127.0.0.1:8765/#token=new');
    p.storage.setItem('varko-web-token', 'old');
    expect(takeToken(p.win, p.storage)).toBe('new');
    expect(p.storage.getItem('varko-web-token')).toBe('new');
  });

  it('leaves an address without a token alone', () => {
    const p = page('http://127.0.0.1:8765/#view=files');
    expect(takeToken(p.win, p.storage)).toBe('');
    expect(takeToken(p.win, undefined)).toBe('');
    expect(p.history.replaceState).not.toHaveBeenCalled();
  });
});
