// A subframe of the demo page, of the same origin. It must find no bridge of its own, and a
// call sent the relay's way from here must go unanswered: only the top frame talks to the host.
const report = (text) => parent.postMessage({ frame: text }, '*');
const call = { id: 1, name: 'main.Demo.Echo', args: '["from a frame"]' };

const handlers = window.webkit && window.webkit.messageHandlers;
if (handlers && handlers.varko) {
  Promise.resolve(handlers.varko.postMessage({ name: call.name, args: ['from a frame'] })).then(
    () => report('answered'),
    (err) => report(`rejected: ${err && err.message}`),
  );
} else {
  let answered = false;
  window.addEventListener('varko-relay-reply', () => { answered = true; });
  window.dispatchEvent(new CustomEvent('varko-relay-call', { detail: JSON.stringify(call) }));
  setTimeout(() => report(answered ? 'answered' : 'unanswered'), 500);
}
