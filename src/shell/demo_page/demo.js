// The shell demo's page: checks the bridge and the asset server from the page's side and
// reports the outcome to the host through the bridge.
const call = (name, ...args) => window.webkit.messageHandlers.varko.postMessage({ name, args });

let events = 0;
window.__varko = {
  emit(name, payload) {
    events += 1;
    document.getElementById('event').textContent = `${name} #${payload.n}: ${payload.text}`;
  },
};

async function outcome(promise) {
  try {
    return { ok: await promise };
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

async function run() {
  const results = {};
  const echoArgs = [1, 'two', { three: [3] }, '</script>"\u2028'];
  const echo = await outcome(call('main.Demo.Echo', ...echoArgs));
  results.echo = JSON.stringify(echo.ok) === JSON.stringify(echoArgs) ? 'ok' : JSON.stringify(echo);
  results.fail = (await outcome(call('main.Demo.Fail'))).error;
  results.unknown = (await outcome(call('main.Demo.Nope'))).error;
  const [a, b] = await Promise.all([outcome(call('main.Demo.Slow')), outcome(call('main.Demo.Echo', 'fast'))]);
  results.overlap = `${a.ok},${JSON.stringify(b.ok)}`;
  results.root = await status('/');
  results.script = await status('/demo.js');
  results.missing = await status('/missing.txt');
  results.encodedDots = await status('/%2e%2e/%2e%2e/etc/passwd');
  results.encodedSlash = await status('/x%2f..%2fdemo.js');
  results.nul = await status('/demo.js%00');
  results.popup = window.open('https://example.invalid/') === null ? 'blocked' : 'opened';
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
