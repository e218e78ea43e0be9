// A believable board for development, screenshots and the page benchmark.
// Times are relative to `now`, so ages read the same whenever it is drawn.

const iso = (now, secondsAgo) => new Date(now - secondsAgo * 1000).toISOString();
const ZERO = '0001-01-01T00:00:00Z';

export function fixtureBoard(now = Date.now()) {
  const t = (s) => iso(now, s);
  const agents = [
    {
      session: 'claude-code:shop-7f2c',
      state: 'waiting for you',
      repo: 'shop',
      task: 'Approve: npm run test -- --coverage --reporter=verbose src/cart',
      files: ['shop/src/cart/totals.ts', 'shop/src/cart/totals.test.ts'],
      since: t(42),
    },
    {
      session: 'codex:api-91',
      state: 'waiting for you',
      repo: 'api',
      task: 'Which currency should the refunds endpoint default to?',
      files: [],
      since: t(310),
    },
    {
      session: 'claude-code:api-4d1e',
      state: 'working',
      repo: 'api',
      task: 'Add rate limiting to the orders endpoint and cover it with integration tests against the staging fixtures',
      files: ['api/internal/orders/limit.go', 'api/internal/orders/handler.go', 'api/go.mod'],
      since: t(95),
    },
    {
      session: 'claude-code:docs-3',
      state: 'working',
      repo: 'docs',
      task: 'Rewrite the deploy guide',
      files: ['docs/deploy.md'],
      since: t(600),
    },
    {
      session: 'claude-code:shop-a11',
      state: 'idle',
      repo: 'shop',
      task: 'Fix rounding in the cart totals',
      files: [],
      since: t(3 * 3600),
    },
    { session: 'mcp-7c19e2', state: '', repo: '', task: '', files: ['infra/terraform/main.tf'], since: ZERO },
  ];
  const checkout = {
    'claude-code:shop-7f2c': '/home/dev/src/shop@build-box.local',
    'claude-code:api-4d1e': '/Users/mira/work/api-rate-limits@mira-mbp.local',
    'claude-code:docs-3': 'C:\\work\\docs@win-desk',
    'mcp-7c19e2': '',
  };
  const files = [];
  for (const a of agents) {
    for (const f of a.files) {
      files.push({ resource: f, session: a.session, checkout: checkout[a.session] ?? '', since: t(60 + files.length * 137) });
    }
  }
  files.sort((x, y) => (x.resource < y.resource ? -1 : x.resource > y.resource ? 1 : 0));
  return { agents, files, at: t(3) };
}

export function fixtureConflicts(hours = 720, now = Date.now()) {
  const t = (s) => iso(now, s);
  const blockedNow = [
    {
      t: t(70),
      tool: 'Edit',
      session: 'claude-code:shop-a11',
      holder: 'claude-code:shop-7f2c',
      resource: 'shop/src/cart/totals.ts',
      outcome: 'deny',
    },
  ];
  const recent = [
    blockedNow[0],
    { t: t(200), tool: 'Edit', session: 'claude-code:api-4d1e', holder: 'codex:api-91', resource: 'api/internal/orders/handler.go', outcome: 'waited' },
    { t: t(900), tool: 'Bash', session: 'codex:api-91', outcome: 'git-deny', command: 'git reset --hard origin/main && git clean -fdx && npm ci --prefer-offline --no-audit' },
    { t: t(1500), tool: 'Edit', session: 'claude-code:docs-3', holder: 'claude-code:shop-a11', resource: 'docs/deploy.md', outcome: 'warn' },
    { t: t(4000), tool: 'Write', session: 'claude-code:shop-a11', holder: 'claude-code:shop-7f2c', resource: 'shop/src/cart/totals.test.ts', outcome: 'shared-edit' },
    { t: t(7200), tool: 'Edit', session: 'codex:api-91', outcome: 'busy' },
    { t: t(86400 * 2), tool: 'Edit', session: 'claude-code:api-4d1e', holder: 'codex:api-91', resource: 'api/go.mod', outcome: 'deny' },
    { t: t(86400 * 3), tool: 'Edit', session: 'claude-code:shop-7f2c', holder: 'claude-code:shop-a11', resource: 'shop/src/cart/totals.ts', outcome: 'deny' },
    { t: t(86400 * 6), tool: 'Edit', session: 'claude-code:docs-3', holder: 'claude-code:api-4d1e', resource: 'api/README.md', outcome: 'other-word' },
  ];
  const hotFiles = [
    { resource: 'shop/src/cart/totals.ts', count: 14, last: t(70), sessions: ['claude-code:shop-a11', 'claude-code:shop-7f2c'] },
    { resource: 'api/internal/orders/handler.go', count: 9, last: t(200), sessions: ['claude-code:api-4d1e', 'codex:api-91'] },
    { resource: 'api/go.mod', count: 6, last: t(86400 * 2), sessions: ['claude-code:api-4d1e', 'codex:api-91'] },
    { resource: 'docs/deploy.md', count: 5, last: t(1500), sessions: ['claude-code:docs-3', 'claude-code:shop-a11'] },
    { resource: 'shop/src/cart/totals.test.ts', count: 4, last: t(4000), sessions: ['claude-code:shop-a11', 'claude-code:shop-7f2c'] },
    { resource: 'api/README.md', count: 3, last: t(86400 * 6), sessions: ['claude-code:docs-3', 'claude-code:api-4d1e'] },
    { resource: 'shop/package.json', count: 2, last: t(86400 * 9), sessions: ['claude-code:shop-a11'] },
    { resource: 'infra/terraform/variables.tf', count: 1, last: t(86400 * 12), sessions: null },
  ];
  const pairs = [
    { from: 'claude-code:shop-a11', to: 'claude-code:shop-7f2c', count: 12 },
    { from: 'claude-code:api-4d1e', to: 'codex:api-91', count: 9 },
    { from: 'claude-code:shop-7f2c', to: 'claude-code:shop-a11', count: 6 },
    { from: 'claude-code:docs-3', to: 'claude-code:shop-a11', count: 5 },
    { from: 'claude-code:docs-3', to: 'claude-code:api-4d1e', count: 3 },
  ];
  const scale = hours === 1 ? 0.2 : hours === 24 ? 0.5 : 1;
  return {
    since: t(hours > 0 ? hours * 3600 : 876000 * 3600),
    total: Math.round(48 * scale),
    byOutcome: { deny: Math.round(21 * scale), waited: Math.round(15 * scale), warn: Math.round(7 * scale), busy: 3, 'git-deny': 2 },
    blockedNow,
    hotFiles,
    pairs,
    recent,
  };
}

export function fixtureLocalActivity(session, now = Date.now()) {
  const t = (s) => iso(now, s);
  return [
    { kind: 'waiting', session, t: t(40) },
    { kind: 'tool', tool: 'command', session, t: t(44) },
    { kind: 'tool', tool: 'edit', session, t: t(80) },
    { kind: 'tool', tool: 'read', session, t: t(120) },
    { kind: 'tool', tool: 'mcp', session, t: t(150) },
    { kind: 'turn-start', session, t: t(160) },
    { kind: 'turn-end', session, t: t(900) },
  ];
}

export function fixtureSharedActivity(session, now = Date.now()) {
  const t = (s) => iso(now, s);
  return [
    { kind: 'step', text: 'Read src/cart/totals.ts', t: t(150) },
    { kind: 'step', text: 'Edit src/cart/totals.ts: round half to even', t: t(120) },
    { kind: 'message', text: 'Totals now round per line item.\nRunning the cart tests next:\n  npm run test -- src/cart', t: t(60) },
  ];
}

export function fixtureMemories(now = Date.now()) {
  const t = (s) => iso(now, s);
  return [
    { id: 'm1', content: 'Deploys happen on Tuesdays and Thursdays after 14:00 UTC; never on Fridays.', memory_type: 'fact', created_at: t(3600 * 5) },
    { id: 'm2', content: 'Cart totals round each line item half-to-even before summing (finance asked for it in March).', memory_type: 'decision', created_at: t(86400 * 2) },
    { id: 'm3', content: 'We picked Postgres over DynamoDB for orders because refunds need transactions across tables.', memory_type: 'decision', created_at: t(86400 * 9) },
    { id: 'm4', content: 'The staging API key lives in 1Password under "shop staging".', memory_type: '', created_at: ZERO },
  ];
}

export const fixtureRules = {
  shop: ['Never edit generated files under src/gen/.', 'Always run npm run lint before committing.'],
  api: ['Always keep handlers free of SQL; use the store package.'],
  docs: [],
};

export function fixtureSearch(query, now = Date.now()) {
  return fixtureMemories(now)
    .filter((m) => m.content.toLowerCase().includes(query.trim().toLowerCase().split(/\s+/)[0] ?? ''))
    .map((m, i) => ({ ...m, similarity: Math.max(0.3, 0.874 - i * 0.15) }));
}

/** A big board: `agentCount` agents holding `leaseCount` leases across a dozen repos. */
export function bigBoard(agentCount, leaseCount, now = Date.now(), salt = 0) {
  const states = ['working', 'waiting for you', 'idle', ''];
  const repos = ['shop', 'api', 'docs', 'infra', 'web', 'mobile', 'billing', 'search', 'auth', 'ml', 'ops', 'data'];
  const agents = [];
  const files = [];
  for (let i = 0; i < agentCount; i++) {
    const repo = repos[i % repos.length];
    agents.push({
      session: `claude-code:${repo}-${i.toString(16).padStart(4, '0')}`,
      state: states[(i + salt) % states.length],
      repo,
      task: `Task ${i}: refactor the ${repo} module ${i % 17} and update its tests`,
      files: [],
      since: iso(now, (i * 37 + salt) % 7200),
    });
  }
  for (let j = 0; j < leaseCount; j++) {
    const a = agents[j % agentCount];
    const resource = `${a.repo}/src/module-${j % 97}/file-${j.toString().padStart(5, '0')}.ts`;
    a.files.push(resource);
    files.push({ resource, session: a.session, checkout: `/home/dev/src/${a.repo}@box-${j % 5}.local`, since: iso(now, (j * 13) % 5000) });
  }
  files.sort((x, y) => (x.resource < y.resource ? -1 : x.resource > y.resource ? 1 : 0));
  return { agents, files, at: iso(now, 0) };
}
