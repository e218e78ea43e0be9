// The two user scripts that connect the page to the host's script message handler.
//
// The handler lives in a named script world that only the top frame of our own scheme
// gets a relay in, so frames and foreign pages never see it. The page's world gets a
// stand-in `window.webkit.messageHandlers.varko.postMessage({name, args}, {signal})` that
// returns a promise of the host's reply envelope ({result} or {error: {kind, message}});
// requests, cancels and replies cross between the worlds as JSON text in DOM events. A
// call whose signal aborts is rejected at once with an AbortError and the host is told
// to cancel it by its id.
#pragma once

namespace varko::shell::gtk {

inline constexpr const char* kRelayWorld = "varko-relay";
inline constexpr const char* kHandlerName = "varko";

// Main world: the page's API. postMessage({name, args}) is a call; postMessage({event,
// payload}) a page -> host event (answered with {} once the host has it).
inline constexpr const char* kPageShimScript = R"JS((() => {
  'use strict';
  if (location.protocol !== 'varko:') return;
  const pending = new Map();
  let nextId = 0;
  window.addEventListener('varko-relay-reply', (event) => {
    if (typeof event.detail !== 'string') return;
    let reply;
    try { reply = JSON.parse(event.detail); } catch (_) { return; }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (typeof reply.error === 'string') {
      call.reject(new Error(reply.error));
      return;
    }
    try { call.resolve(JSON.parse(reply.result)); } catch (err) { call.reject(err); }
  });
  const aborted = () => new DOMException('the call was cancelled', 'AbortError');
  const varko = Object.freeze({
    postMessage(message, options) {
      return new Promise((resolve, reject) => {
        const signal = options && options.signal;
        if (signal && signal.aborted) {
          reject(aborted());
          return;
        }
        const id = ++nextId;
        let text;
        try {
          if (message && typeof message.event === 'string') {
            text = JSON.stringify({ id, event: message.event, payload: JSON.stringify(message.payload) });
          } else {
            const name = message && message.name;
            const args = message && message.args !== undefined ? message.args : [];
            text = JSON.stringify({ id, name: String(name), args: JSON.stringify(args) });
          }
        } catch (err) {
          reject(err);
          return;
        }
        pending.set(id, { resolve, reject });
        if (signal) {
          signal.addEventListener('abort', () => {
            if (!pending.delete(id)) return;
            window.dispatchEvent(new CustomEvent('varko-relay-cancel', { detail: JSON.stringify({ id }) }));
            reject(aborted());
          }, { once: true });
        }
        window.dispatchEvent(new CustomEvent('varko-relay-call', { detail: text }));
      });
    },
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ varko }) }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
})();)JS";

// Relay world: forwards the page's requests to the host and the host's replies back.
inline constexpr const char* kRelayScript = R"JS((() => {
  'use strict';
  if (location.protocol !== 'varko:' || window.top !== window) return;
  const handler = window.webkit.messageHandlers.varko;
  const send = (body) => window.dispatchEvent(
      new CustomEvent('varko-relay-reply', { detail: JSON.stringify(body) }));
  window.addEventListener('varko-relay-call', (event) => {
    if (typeof event.detail !== 'string') return;
    let request;
    try { request = JSON.parse(event.detail); } catch (_) { return; }
    const id = request.id;
    const message = typeof request.event === 'string'
        ? { event: request.event, payload: String(request.payload) }
        : { id: Number(id), name: String(request.name), args: String(request.args) };
    handler.postMessage(message).then(
        (result) => send({ id, result: String(result) }),
        (err) => send({ id, error: String(err && err.message !== undefined ? err.message : err) }));
  });
  window.addEventListener('varko-relay-cancel', (event) => {
    if (typeof event.detail !== 'string') return;
    let request;
    try { request = JSON.parse(event.detail); } catch (_) { return; }
    handler.postMessage({ cancel: Number(request.id) }).catch(() => {});
  });
})();)JS";

}  // namespace varko::shell::gtk
