// The shell demo's page: checks the bridge and the asset server from the page's side and
// reports the outcome to the host through the bridge.
const call = (name, ...args) => window.webkit.messageHandlers.varko.postMessage({ name, args });
const callWith = (signal, name, ...args) => window.webkit.messageHandlers.varko.postMessage({ name, args }, { signal });

let events = 0;
window.__varko = {
  emit(name, payload) {
    events += 1;
    document.getElementById('event').textContent = `${name} #${payload.n}: ${payload.text}`;
  },
};

// A reply is the host's envelope: {result} or {error: {kind, message}}.
async function outcome(promise) {
  try {
    const reply = await promise;
    if (reply && reply.error) return { error: `${reply.error.kind}: ${reply.error.message}` };
    return { ok: reply.result };
  } catch (err) {
    return { error: err instanceof Error ? err.message : `not an Error: ${String(err)}` };
  }
}

async function status(path) {
  try {
    const r = await fetch(path);
    return `${r.status} ${r.headers.get('content-type') || ''}`.trim();
  } catch (err) {
    return `failed: ${err.message}`;
  }
}

// An invisible frame, added to the page and sent to `src`; it loads once this task ends.
function hiddenFrame(src) {
  const frame = document.createElement('iframe');
  frame.hidden = true;
  frame.src = src;
  document.body.append(frame);
  return frame;
}

// What a frame at `src` posts to this page within `ms`, or 'no message' (it never loaded).
// Frames are tried one at a time, so any frame report is this frame's: WebKit does not give
// a subframe's messages the frame's contentWindow as their source.
function frameMessage(src, ms) {
  return new Promise((resolve) => {
    const frame = hiddenFrame(src);
    const done = (text) => {
      window.removeEventListener('message', onMessage);
      frame.remove();
      resolve(text);
    };
    const onMessage = (event) => {
      if (event.data && typeof event.data.frame === 'string') {
        done(event.data.frame);
      }
    };
    window.addEventListener('message', onMessage);
    setTimeout(() => done('no message'), ms);
  });
}

// Where a frame sent to `src` is after `ms`: its address while it stays with this page's
// origin, 'foreign' once it holds a page this one may not look into.
function frameLocation(src, ms) {
  return new Promise((resolve) => {
    const frame = hiddenFrame(src);
    setTimeout(() => {
      let where;
      try {
        where = frame.contentDocument ? frame.contentDocument.URL : 'foreign';
      } catch {
        where = 'foreign';
      }
      frame.remove();
      resolve(where);
    }, ms);
  });
}

// Tries to leave the page; 'stayed' once it is clear the host refused. Were the navigation
// let through, this page and its report would be gone.
function navigateAway(url) {
  return new Promise((resolve) => {
    location.assign(url);
    setTimeout(() => resolve('stayed'), 1000);
  });
}

async function run() {
  const results = {};
  const echoArgs = [1, 'two', { three: [3] }, '</script>"\u2028'];
  const echo = await outcome(call('main.Demo.Echo', ...echoArgs));
  results.echo = JSON.stringify(echo.ok) === JSON.stringify(echoArgs) ? 'ok' : JSON.stringify(echo);
  results.fail = (await outcome(call('main.Demo.Fail'))).error;
  results.unknown = (await outcome(call('main.Demo.Nope'))).error;
  const [a, b] = await Promise.all([outcome(call('main.Demo.Slow')), outcome(call('main.Demo.Echo', 'fast'))]);
  results.overlap = `${a.ok},${JSON.stringify(b.ok)}`;
  // A call the page cancels ends at once; the host hears of it (its log says so).
  const abort = new AbortController();
  const cancelled = outcome(callWith(abort.signal, 'main.Demo.Slow'));
  abort.abort();
  results.cancelled = (await cancelled).error;
  results.root = await status('/');
  results.script = await status('/demo.js');
  results.missing = await status('/missing.txt');
  results.encodedDots = await status('/%2e%2e/%2e%2e/etc/passwd');
  results.encodedSlash = await status('/x%2f..%2fdemo.js');
  results.nul = await status('/demo.js%00');
  results.popup = window.open('https://example.invalid/') === null ? 'blocked' : 'opened';
  results.ownFrame = await frameMessage('/frame.html', 3000);
  results.foreignFrame = await frameLocation('data:text/html,elsewhere', 1500);
  results.navigation = await navigateAway('http://127.0.0.1:2/elsewhere');
  results.handlerHidden = typeof window.webkit.messageHandlers.varko.postMessage === 'function' &&
      Object.keys(window.webkit.messageHandlers).join(',');

  const list = document.getElementById('results');
  for (const [key, value] of Object.entries(results)) {
    const li = document.createElement('li');
    li.textContent = `${key}: ${value}`;
    list.append(li);
  }
  document.getElementById('checks').textContent = 'done';
  await call('main.Demo.Report', results);
}

run().catch((err) => {
  document.getElementById('panel').classList.add('failed');
  document.getElementById('checks').textContent = `failed: ${err.message}`;
});
