// The flow pages of the application against the stand-in world, driven by
// Chromium as a person would drive the window: the studio's flow list, a
// new flow made from the form (and a taken name refused), a flow's detail
// page with its graph, and the editor page's frame; screenshots of the list
// and the detail page in the light and the dark scheme. Runs: one started
// from a flow's page and watched live until it is done, one aborted, and one
// followed by a page without scripts, which refreshes itself.
//
//   node flow_pages.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { NOT_YET_WRITTEN, record } from '../browser/rig.mjs';
import { appAndBrowser, enterSignedIn, WAIT_LIMIT } from './app_rig.mjs';

// The world's flow runs take a tenth of a second a step: every run whose
// steps are looked at is held by the world and let go a step at a time
// (flows/hold), so its pace is the test's, and the others end quickly.
const e2e = appAndBrowser('node flow_pages.test.mjs APP WORLD', { kept: true, worldArgs: ['--flow-step-ms', '100'] });
let rig;
let browser;
before(async () => ({ rig, browser } = await e2e.ready));
// The signed-in browser state, for the tests after the first: the app's
// entry link signs in once.
let signedIn;

// Files the shells link that later parts of the system write.
const notYetWritten = (url) => [...NOT_YET_WRITTEN].some((name) => new URL(url).pathname.endsWith(`/static/${name}`));
// What the flow pages load: the pages themselves and the files they name
// (the machine's other pages, which the shell's scripts may ask for, are
// not built yet and stay out of it, as does the browser's own icon).
const ours = (url) => /\/flows(\/|$)|\/static\//.test(new URL(url).pathname) && !notYetWritten(url);

// What went wrong on the flow pages: failed loads, script errors, console
// errors.
function troubles(log) {
  return [
    ...log.responses.filter((r) => (r.status >= 400 || r.status === 0) && ours(r.url)).map((r) => `${r.status} ${r.url}`),
    ...log.errors,
    ...log.console
      .filter((m) => m.type === 'error' && (!m.url || ours(m.url)))
      .filter((m) => ![...NOT_YET_WRITTEN].some((name) => m.text.includes(`/static/${name}'`)))
      .map((m) => `${m.text} (${m.url})`),
  ];
}

async function shoot(page, name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true, animations: 'disabled' });
}

test('the flow list, a new flow, a taken name, a flow with its graph and the editor frame', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await enterSignedIn(rig, page);
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const flows = `${base}/tessalines/${studio}/flows`;
  const log = record(page);

  // The list: the machine's flows with their tags, size and last run.
  const listed = await page.goto(flows);
  assert.equal(listed.status(), 200);
  assert.equal(await page.title(), 'studio · Flows · Tessaline');
  const rows = await page.$$eval('table.xkr-table tbody tr', (trs) =>
    trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.innerText.trim())),
  );
  const byName = Object.fromEntries(rows.map((cells) => [cells[0].split('\n')[0], cells]));
  assert.deepEqual(Object.keys(byName).sort(), ['Issue triage', 'Port check', 'Review pipeline']);
  assert.equal(byName['Issue triage'][1], 'triage nightly');
  assert.equal(byName['Issue triage'][2], '13');
  // The triage runs the data shows queued and running go on as the world
  // runs, so by now the newest may have started or ended.
  assert.match(byName['Issue triage'][3], /^(queued|running|completed) \d/);
  assert.match(byName['Review pipeline'][3], /^completed \d/);

  // A new flow: the form posts, and the browser lands on its editor page.
  await page.click('a[href$="/flows/new"]');
  await page.waitForSelector('form.flow-new-form');
  assert.equal(await page.title(), 'studio · New flow · Tessaline');
  await page.fill('#flow-name', '  Release notes  ');
  await page.fill('#flow-desc', 'Collect the week’s merged changes into notes.');
  const [created] = await Promise.all([
    page.waitForNavigation(),
    page.click('form.flow-new-form button[type=submit]'),
  ]);
  assert.equal(created.status(), 200);
  assert.match(new URL(page.url()).pathname, new RegExp(`^/tessalines/${studio}/flows/[^/]+/edit$`));
  assert.equal(await page.title(), 'studio · Release notes · edit · Tessaline');
  const host = await page.$eval('#flow-editor-root', (e) => ({
    id: e.dataset.flowId,
    api: e.dataset.apiBase,
    workspace: e.dataset.assistantWorkspace,
  }));
  assert.equal(host.api, `/tessalines/${studio}/flows/${host.id}/_api`);
  assert.equal(host.workspace, '/home/dev/.tessaline/flow-assistant');
  assert.equal(await page.textContent('.flow-editor-back'), '← all flows/Release notes');

  assert.deepEqual(troubles(log), []);

  // The same name again is refused by the form's own check, with the list
  // one click away; nothing is created.
  await page.goto(`${flows}/new`);
  await page.fill('#flow-name', 'Release notes');
  const [taken] = await Promise.all([page.waitForNavigation(), page.click('form.flow-new-form button')]);
  assert.equal(taken.status(), 422);
  assert.equal((await page.innerText('.xkr-card__title')).trim(), 'Name already taken');
  assert.match(await page.innerText('.flow-error'), /A flow named “Release notes” already exists/);
  assert.equal(await page.getAttribute('.flow-error + a', 'href'), `/tessalines/${studio}/flows`);
  // The refusal is the one failed load.
  assert.deepEqual(
    log.responses.filter((r) => r.status >= 400 && ours(r.url)).map((r) => [r.status, new URL(r.url).pathname]),
    [[422, `/tessalines/${studio}/flows/new`]],
  );
  log.responses.length = 0;
  log.console.length = 0;

  // The new flow is listed, without runs and without nodes.
  await page.goto(flows);
  const fresh = await page.$$eval('table.xkr-table tbody tr td:first-child a', (as) => as.map((a) => a.textContent));
  assert.ok(fresh.includes('Release notes'), fresh.join(', '));
  await page.click(`a[href$="/flows/${host.id}"]`);
  await page.waitForSelector('.flow-facts');
  assert.match(await page.innerText('body'), /This flow has no nodes yet\./);
  assert.match(await page.innerText('body'), /Never run\./);

  // A flow with its graph: every node drawn, session edges dashed, the
  // sub-flow named and linked, its runs with their statuses.
  const detail = await page.goto(`${flows}/flow-triage`);
  assert.equal(detail.status(), 200);
  assert.equal(await page.title(), 'studio · Issue triage · Tessaline');
  const graph = await page.$eval('svg.flow-dag', (svg) => ({
    label: svg.getAttribute('aria-label'),
    nodes: svg.querySelectorAll('g.flow-node').length,
    paths: svg.querySelectorAll('path.flow-edge').length,
    session: svg.querySelectorAll('path.flow-edge--session').length,
    width: svg.getBoundingClientRect().width,
  }));
  assert.deepEqual({ ...graph, width: graph.width > 600 }, {
    label: 'Flow graph: 13 nodes, 14 edges',
    nodes: 13,
    paths: 14,
    session: 2,
    width: true,
  });
  assert.equal(await page.getAttribute('a[title="flow-review"]', 'href'), `/tessalines/${studio}/flows/flow-review`);
  assert.equal(await page.innerText('a[title="flow-review"]'), 'Review pipeline');
  const statuses = await page.$$eval('table.xkr-table tbody tr td:nth-child(2) .xkr-badge', (bs) =>
    bs.map((b) => b.textContent),
  );
  assert.deepEqual(statuses.slice(-3), ['completed', 'failed', 'aborted']);
  for (const status of statuses.slice(-5, -3)) assert.match(status, /^(queued|running|completed)$/);
  assert.match(await page.innerText('.flow-facts'), /max \$5\.00\s*timeout 1h\s*×2 concurrent\s*on_error: continue/);
  assert.deepEqual(troubles(log), []);

  // The editor's frame of a flow that exists.
  await page.click('a.btn[href$="/flows/flow-triage/edit"]');
  await page.waitForSelector('#flow-editor-root', { state: 'attached' });
  assert.equal(await page.getAttribute('#flow-editor-root', 'data-flow-id'), 'flow-triage');
  assert.equal(await page.getAttribute('link[href$="islands/flow-editor.css"]', 'rel'), 'stylesheet');
  assert.equal(await page.getAttribute('script[src$="islands/flow-editor.js"]', 'defer'), '');
  // The editor script mounts on it and draws the flow it read from the API.
  await page.waitForSelector('[data-flow-editor][data-state="ready"] .react-flow__node');
  assert.equal(await page.textContent('.tfe-head__name'), 'Issue triage');
  assert.equal(await page.locator('.react-flow__node').count(), 13);
  assert.equal(await page.locator('.tfe-node[data-node-type="harness"]').count() > 0, true);
  await shoot(page, 'flow-editor-canvas');
  assert.deepEqual(troubles(log), []);

  // The list and the detail page in both schemes.
  await page.setViewportSize({ width: 1280, height: 900 });
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await page.goto(flows);
    await shoot(page, `flow-list-${colorScheme}`);
    await page.goto(`${flows}/flow-triage`);
    await page.waitForSelector('svg.flow-dag');
    await shoot(page, `flow-detail-${colorScheme}`);
    // The graph near its own size, to read its labels and dots.
    const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
    if (dir) {
      await page.setViewportSize({ width: 2400, height: 900 });
      await page.locator('.flow-dag-wrap').screenshot({ path: join(dir, `flow-graph-${colorScheme}.png`) });
      await page.setViewportSize({ width: 1280, height: 900 });
    }
  }
  assert.deepEqual(troubles(log), []);
  signedIn = await context.storageState();
  await context.close();
});

test('a run started from its flow, watched live until done; another aborted; a page without scripts refreshes', async () => {
  assert.ok(signedIn, 'the first test signs in');
  const context = await browser.newContext({ storageState: signedIn });
  const page = await context.newPage();
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const flows = `${base}/tessalines/${studio}/flows`;
  const runPage = (flow) => new RegExp(`/tessalines/${studio}/flows/${flow}/runs/[^/]+$`);
  const log = record(page);
  // A run's page closes its event source on `done`, which cuts the stream's
  // request off on the browser's side: that cut is the page's own doing.
  const closedStream = (r) =>
    r.status === 0 && r.failure === 'net::ERR_ABORTED' && /\/api\/flow-runs\/[^/]+\/stream$/.test(new URL(r.url).pathname);
  const runTroubles = () => troubles({ ...log, responses: log.responses.filter((r) => !closedStream(r)) });
  // The event source a run's page closes, kept from the extension's close
  // event (which it sends just before it closes the source).
  await context.addInitScript(() => {
    document.addEventListener('htmx:sseClose', (e) => {
      window.__sseClosed = { type: e.detail.type, source: e.detail.source };
    });
  });
  const streamAsks = [];
  page.on('request', (r) => {
    if (/\/api\/flow-runs\/[^/]+\/stream$/.test(new URL(r.url()).pathname)) streamAsks.push(r.url());
  });
  const rows = () => page.locator('#run-results tbody tr');
  const runStatus = () => page.locator('#run-results .flow-facts .xkr-badge').first().innerText();

  // Start the review flow from its page: the form posts, the browser lands
  // on the run's page, which listens to the run's stream.
  // (A live run's page holds its event stream open, which the browser
  // counts against the page's load: the tests wait for its document.)
  // The machine holds the run before its first step.
  const hold = (body) => control(`/machines/${studio}/flows/hold`, body);
  await hold({ hold: true });
  await page.goto(`${flows}/flow-review`);
  await Promise.all([
    page.waitForURL(runPage('flow-review'), { waitUntil: 'domcontentloaded' }),
    page.click('form.flow-run-form button[type=submit]'),
  ]);
  assert.equal(await page.title(), 'studio · Run · Review pipeline · Tessaline');
  assert.equal(await page.getAttribute('a.btn--ghost', 'href'), `/tessalines/${studio}/flows/flow-review`);
  const runId = new URL(page.url()).pathname.split('/').pop();
  assert.equal(
    await page.getAttribute('#run-live', 'sse-connect'),
    `/tessalines/${studio}/flows/flow-review/_api/api/flow-runs/${runId}/stream`,
  );
  // The node rows come one by one as the machine runs the nodes, without a
  // reload of the page, until the run is done and its Abort form gone: the
  // machine takes one step each time the page has shown the last.
  const seen = new Set();
  await page.evaluate(() => {
    window.__loads = (window.__loads ?? 0) + 1;
  });
  for (;;) {
    const count = await rows().count();
    seen.add(count);
    if ((await runStatus()) === 'completed') break;
    await hold({ hold: true, steps: 1 });
    await page.waitForFunction(
      (n) =>
        document.querySelectorAll('#run-results tbody tr').length !== n ||
        document.querySelector('#run-results .flow-facts .xkr-badge')?.textContent === 'completed',
      count,
      { timeout: WAIT_LIMIT },
    );
  }
  assert.equal(await rows().count(), 3);
  assert.ok(seen.size >= 3, `row counts seen: ${[...seen].join(', ')}`);
  assert.equal(await page.evaluate(() => window.__loads), 1);
  assert.equal(await page.locator('#run-results form.flow-run-form').count(), 0);
  assert.deepEqual(
    await page.$$eval('#run-results tbody tr td:first-child', (tds) => tds.map((td) => td.innerText.trim())),
    ['lint', 'test', 'review'],
  );
  // The outputs as the machine gave them: a text as it is, JSON indented.
  const outputs = await page.$$eval('#run-results pre.flow-output', (pres) => pres.map((p) => p.textContent));
  assert.deepEqual(outputs, ['lint: ok', '{\n  "text": "ok"\n}', '[\n  "review",\n  "ok"\n]']);
  assert.equal(await page.locator('#run-live').count(), 1);
  // On `done` the page closes its event source for good (a closed source
  // never connects again): the run's stream was asked for once.
  await page.waitForFunction(() => window.__sseClosed !== undefined, null, { timeout: WAIT_LIMIT });
  assert.deepEqual(
    await page.evaluate(() => [window.__sseClosed.type, window.__sseClosed.source.readyState === EventSource.CLOSED]),
    ['message', true],
  );
  await shoot(page, 'flow-run-done');
  assert.deepEqual(streamAsks, [`${base}/tessalines/${studio}/flows/flow-review/_api/api/flow-runs/${runId}/stream`]);
  assert.deepEqual(runTroubles(), []);

  // A second run, of a longer flow, aborted from its page. The machine
  // holds its runs meanwhile, so the run is still live when Abort is
  // clicked however slowly the page comes.
  await hold({ hold: true });
  await page.goto(`${flows}/flow-ports`);
  await Promise.all([
    page.waitForURL(runPage('flow-ports'), { waitUntil: 'domcontentloaded' }),
    page.click('form.flow-run-form button[type=submit]'),
  ]);
  const aborted = page.url();
  await Promise.all([
    page.waitForResponse((r) => r.url() === aborted && r.request().method() === 'GET' && r.status() === 200),
    page.click('#run-results form.flow-run-form button[type=submit]'),
  ]);
  await page.waitForLoadState('load');
  assert.equal(await runStatus(), 'aborted');
  assert.equal(await page.locator('#run-results form.flow-run-form').count(), 0);
  assert.equal(await page.locator('#run-live').count(), 0);
  assert.deepEqual(runTroubles(), []);
  await context.close();

  // Without scripts: the same forms work, and a live run's page refreshes
  // itself every 5 s until the run is finished. The run is held until its
  // page has shown it live, then let go.
  const still = await browser.newContext({ javaScriptEnabled: false, storageState: signedIn });
  const plain = await still.newPage();
  await plain.goto(`${flows}/flow-ports`);
  await Promise.all([plain.waitForURL(runPage('flow-ports')), plain.click('form.flow-run-form button[type=submit]')]);
  await plain.waitForLoadState('load');
  assert.equal(await plain.locator('noscript').count(), 1);
  await hold({ hold: false });
  let loads = 0;
  plain.on('load', () => {
    loads += 1;
  });
  await plain
    .locator('#run-results .flow-facts .xkr-badge', { hasText: 'completed' })
    .first()
    .waitFor({ timeout: WAIT_LIMIT });
  await plain.waitForLoadState('load');
  assert.ok(loads >= 1, `refreshes: ${loads}`);
  assert.match(plain.url(), runPage('flow-ports'));
  assert.equal(await plain.locator('noscript').count(), 0);
  assert.equal(await plain.locator('#run-results tbody tr').count(), 7);
  await still.close();
});
