// The flow editor of the application against the stand-in world, driven by
// Chromium: a flow whose edges fit, may fit and do not fit; a Prompt dropped
// from the palette; a connection that may not fit, with its banner; save;
// a run followed live to its end; a past run's outputs and trace; a change
// made elsewhere while the canvas has unsaved edits; a run whose save fails;
// the inspector's width; the assistant's failure; screenshots light and dark;
// through the application's host, the editor's JSON kept as its own.
// A long flow opened at a readable size where it begins, its kinds drawn as
// icons, a card dropped where the dragged item was let go, the header's
// saved and unsaved words, and the question before unsaved edits are left.
// With the machine reached through the hosted door (its daemon on this
// computer gone), a Save says that it failed and keeps the edit, the JSON
// routes answer JSON with a failing status, and a Settings save by htmx is
// a failure toast.
//
//   node flow_editor.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { pauseSoon, record } from '../browser/rig.mjs';
import { appAndBrowser, eventually, enterSignedIn, WAIT_LIMIT } from './app_rig.mjs';

// The world's flow runs take a tenth of a second a step: the run whose
// steps are looked at is held by the world and let go a step at a time
// (flows/hold), and what it does after those ends quickly.
const e2e = appAndBrowser('node flow_editor.test.mjs APP WORLD', { kept: true, worldArgs: ['--flow-step-ms', '100'] });
let rig;
let browser;
before(async () => ({ rig, browser } = await e2e.ready));

// A page of its own context, signed in: the one-time entry lets one browser
// in once, so the first sign-in's cookies let in every later context.
let cookies;
async function signedPage(viewport) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  if (cookies) {
    await context.addCookies(cookies);
  } else {
    await enterSignedIn(rig, page);
    cookies = await context.cookies();
  }
  return { context, page };
}

async function shoot(page, name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`), animations: 'disabled' });
}

// Drops a palette kind on the canvas at a point of the window.
async function drop(page, slug, x, y) {
  await page.evaluate(
    ({ slug, x, y }) => {
      const data = new DataTransfer();
      data.setData('application/x-morvane-flow-node', slug);
      const canvas = document.querySelector('.tfe-canvas .react-flow__pane');
      for (const type of ['dragenter', 'dragover', 'drop']) {
        canvas.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, dataTransfer: data }));
      }
    },
    { slug, x, y },
  );
}

// Draws a connection from one node's output handle to another's input.
async function connect(page, from, to) {
  const a = await page.locator(`.react-flow__node[data-id="${from}"] .react-flow__handle.source`).boundingBox();
  const b = await page.locator(`.react-flow__node[data-id="${to}"] .react-flow__handle.target`).boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2, { steps: 5 });
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 5 });
  await page.mouse.up();
}

test('edit, save, run, trace and a change made elsewhere, in the editor of a flow', async () => {
  const { context, page } = await signedPage({ width: 1440, height: 900 });
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const editor = `${base}/tessalines/${studio}/flows/flow-ports/edit`;
  const apiBase = `/tessalines/${studio}/flows/flow-ports/_api`;
  const log = record(page);
  // Every address the page asks for: none may leave this origin.
  const asked = [];
  page.on('request', (r) => asked.push(r.url()));

  await page.goto(editor);
  await page.waitForSelector('[data-flow-editor][data-state="ready"] [data-flow-node]');
  assert.equal(await page.getAttribute('[data-flow-editor]', 'data-flow-id'), 'flow-ports');
  assert.equal(await page.textContent('.tfe-head__name'), 'Port check');
  assert.equal(await page.locator('[data-flow-node]').count(), 7);
  // The editor's JSON is its own answer, through the application's host: the
  // runs of a flow the machine does not know are none, never the host's
  // machine page in their place.
  const none = await page.evaluate(async (url) => {
    const r = await fetch(url, { headers: { Accept: 'application/json' } });
    return { status: r.status, type: r.headers.get('content-type'), body: await r.text() };
  }, `${apiBase}/api/flows/no-such-flow/runs`);
  assert.deepEqual(none, { status: 200, type: 'application/json', body: '{"runs":[]}' });
  // The palette: the catalogue's kinds by group.
  assert.deepEqual(await page.$$eval('.tfe-palette__heading', (hs) => hs.map((x) => x.textContent)), [
    'Model',
    'Data',
    'Control',
    'Structure',
    'Annotate',
  ]);
  assert.equal(await page.locator('[data-palette-item]').count(), 14);
  // Each data edge drawn by its verdict.
  const verdictOf = (id) =>
    page.$eval(`.react-flow__edge[data-id="${id}"]`, (g) => /tfe-edge--(\w+)/.exec(g.getAttribute('class'))?.[1]);
  assert.equal(await verdictOf('e-count-score'), 'compatible');
  assert.equal(await verdictOf('e-score-round'), 'maybe');
  assert.equal(await verdictOf('e-round-label'), 'incompatible');
  assert.equal(await verdictOf('e-count-summary'), 'untyped');
  assert.equal(await page.textContent('.react-flow__edge[data-id="e-score-round"] .react-flow__edge-text'), '\u25b3 maybe');
  await shoot(page, 'flow-editor-ports-light');

  // A Prompt dropped on the canvas: the next prompt key, selected, unsaved.
  const box = await page.locator('.tfe-canvas').boundingBox();
  await drop(page, 'prompt', box.x + 120, box.y + box.height - 120);
  await page.waitForSelector('[data-flow-node][data-node-key="prompt_1"]');
  assert.equal(await page.textContent('[data-flow-property-panel] h3'), 'Properties \u00b7 prompt');
  assert.equal(await page.getAttribute('[data-flow-editor]', 'data-dirty'), 'true');
  await page.fill('[data-config-key="prompt"]', 'Summarise the buckets.');
  // A kind the palette does not know is not dropped.
  await drop(page, 'teleport', box.x + 300, box.y + 300);
  assert.equal(await page.locator('[data-flow-node]').count(), 8);

  // Score (a number) into Bucket (an integer): the edge is made, with the
  // banner and the legend. The banner lives six seconds of the page's clock,
  // held still here so that it is not gone before it is looked at.
  await page.clock.install();
  await pauseSoon(page);
  await connect(page, 'n-score', 'n-bucket');
  await page.waitForSelector('[data-port-banner="maybe"]');
  assert.equal(
    await page.textContent('[data-port-banner]'),
    'Possible mismatch: output number may not be an integer (the edge was still created)',
  );
  assert.equal(await page.locator('[data-port-legend]').isVisible(), true);
  await shoot(page, 'flow-editor-banner-light');
  await page.clock.runFor(5999);
  assert.equal(await page.locator('[data-port-banner]').count(), 1);
  await page.clock.runFor(1);
  await page.waitForSelector('[data-port-banner]', { state: 'detached' });
  await page.clock.resume();

  // Save: the head, the canvas, the flow read again.
  await page.click('[data-flow-save]');
  await page.waitForSelector('[data-flow-editor][data-dirty="false"]');
  const saved = await page.evaluate(async (api) => (await fetch(`${api}/api/flows/flow-ports`)).json(), apiBase);
  assert.equal(saved.nodes.length, 8);
  assert.equal(saved.edges.length, 5);
  const prompt = saved.nodes.find((n) => n.node_key === 'prompt_1');
  assert.deepEqual([prompt.node_type, prompt.label, prompt.config], ['prompt', 'Prompt', { prompt: 'Summarise the buckets.' }]);
  assert.ok(saved.edges.some((e) => e.source === 'n-score' && e.target === 'n-bucket' && e.edge_type === 'data'));

  // Run: the Output tab, live cards, then costs and tokens after done. The
  // world holds the run where it is, so that a status seen now can only
  // have come from the run's stream, not from the read after `done`.
  const hold = (body) => control(`/machines/${studio}/flows/hold`, body);
  await hold({ hold: true });
  await page.click('[data-flow-run]');
  await page.waitForSelector('[data-inspector-tab="output"][data-active="true"]');
  await page.waitForSelector('[data-flow-output-panel] .tfe-panel__head .tfe-mono');
  assert.equal(await page.locator('[data-flow-node][data-status="completed"]').count(), 0);
  // One step: the run starts and its first node completes, then it is held.
  await hold({ hold: true, steps: 1 });
  await page.waitForSelector('[data-flow-node][data-status="completed"]');
  await page.waitForFunction(() =>
    / \u00b7 Running$/.test(document.querySelector('[data-flow-output-panel] .tfe-panel__head > span')?.textContent ?? ''),
  );
  assert.equal(await page.locator('[data-flow-node][data-status="completed"]').count(), 1);
  assert.equal(await page.locator('[data-flow-node][data-status="idle"]').count(), 7);
  // Live cards carry no figures: those come with the read after done.
  assert.doesNotMatch(await page.textContent('[data-output-totals]'), /tok/);
  await shoot(page, 'flow-editor-live-light');
  await hold({ hold: false });
  // Seven nodes run; the canvas's note is passed over and costs nothing.
  await page.waitForFunction(() => document.querySelectorAll('[data-flow-node][data-status="completed"]').length === 7, null, {
    timeout: WAIT_LIMIT,
  });
  await page.waitForFunction(() => document.querySelector('[data-output-totals]')?.textContent.includes('tok'), null, {
    timeout: WAIT_LIMIT,
  });
  assert.equal(await page.textContent('[data-output-totals]'), '$0.01 \u00b7 5600\u2193 840\u2191 tok');
  assert.match(await page.textContent('[data-flow-node][data-node-key="summary"] [data-node-status]'), /^Completed/);
  assert.equal(await page.locator('[data-flow-error]').count(), 0);
  await shoot(page, 'flow-editor-run-light');

  // The live run's trace: the agent's lane from the node config.
  await page.click('[data-inspector-tab="trace"]');
  await page.waitForSelector('[data-trace-panel][data-trace-mode="live"] [data-trace-bar]');
  assert.equal(await page.locator('[data-trace-lane][data-lane-agent="Reviewer"]').count(), 1);

  // History: the past run's trace with its agent lane, level ticks and the
  // chosen bar's detail.
  await page.click('[data-inspector-tab="history"]');
  await page.waitForSelector('[data-history-run="run-0201"]');
  assert.equal(await page.locator('[data-history-run]').count(), 2);
  // Its bin is a drawn icon, not an emoji a stock system cannot draw.
  const bin = await page.locator('[data-history-run="run-0201"] button[title="Delete run"] svg.tfe-ico').boundingBox();
  assert.deepEqual([Math.round(bin.width), Math.round(bin.height)], [14, 14]);
  assert.equal((await page.textContent('[data-history-run="run-0201"] button[title="Delete run"]')).trim(), '');
  await page.click('[data-history-trace="run-0201"]');
  await page.waitForSelector('[data-trace-panel][data-trace-mode="history"] [data-trace-bar]');
  await page.waitForSelector('[data-trace-legend][data-roster-state="loaded"]');
  assert.equal(await page.getAttribute('[data-legend-agent="Reviewer"]', 'data-legend-color'), '#7a5bd6');
  assert.equal(await page.locator('[data-trace-bar]').count(), 6);
  assert.equal(await page.locator('[data-trace-level-tick]').count(), 4);
  assert.equal(await page.getAttribute('[data-trace-bar][data-node-key="about"]', 'data-untimed'), 'true');
  await page.click('[data-trace-bar][data-node-key="summary"]');
  assert.equal(await page.textContent('[data-detail-preview]'), 'Preview: Scores rose this week.');
  assert.equal(await page.textContent('[data-detail-agent]'), ' \u00b7 Reviewer');
  assert.deepEqual(await page.$$eval('[data-detail-event]', (es) => es.map((e) => e.textContent)), [
    '#7 node_started',
    '#15 node_completed',
  ]);
  await shoot(page, 'flow-editor-trace-light');
  await page.click('[data-trace-exit]');
  await page.waitForSelector('[data-trace-panel][data-trace-mode="live"]');

  // The past run's outputs: every artifact kind; the outside picture is not
  // loaded and the HTML runs nothing.
  await page.click('[data-inspector-tab="history"]');
  await page.click('[data-history-run="run-0201"] .tfe-history-row__main');
  await page.waitForSelector('[data-history-open="run-0201"] [data-output-row]');
  for (const key of ['score', 'rounded', 'label', 'summary']) {
    const row = page.locator(`[data-history-open] [data-output-row][data-node-key="${key}"]`);
    if ((await row.locator('.tfe-output-row__body').count()) === 0) await row.locator('.tfe-output-row__head').click();
  }
  const kinds = await page.$$eval('[data-history-open] [data-artifact]', (as) => as.map((a) => a.dataset.artifact));
  for (const kind of ['markdown', 'text', 'code', 'table', 'link', 'image', 'html', 'json']) assert.ok(kinds.includes(kind), kind);
  const images = await page.$$eval('[data-history-open] img', (is) => is.map((i) => i.getAttribute('src').slice(0, 15)));
  assert.deepEqual(images, ['data:image/svg+']);
  assert.equal(await page.getAttribute('[data-history-open] iframe', 'sandbox'), '');
  assert.deepEqual(
    await page.$$eval('[data-history-open] [data-node-key="label"] tbody tr', (rs) => rs.map((r) => r.innerText.split('\t'))),
    [
      ['low', '3'],
      ['mid', '7'],
      ['high', '2'],
    ],
  );
  await shoot(page, 'flow-editor-artifacts-light');

  // A change made elsewhere while the canvas has unsaved edits: offered,
  // never applied; reloading takes it and drops the edit.
  await page.click('[data-flow-node][data-node-key="about"]');
  await page.click('[data-inspector-tab="properties"]');
  await page.fill('[data-prop="label"]', 'About, edited');
  const xOf = () => page.$eval('.react-flow__node[data-id="n-count"]', (n) => n.style.transform);
  const before = await xOf();
  await control('/machines/studio/flows/flow-ports/nudge', {});
  await page.waitForSelector('[data-flow-changed]');
  assert.equal(await page.textContent('[data-flow-changed]'), '\u21bb Flow changed \u2014 Reload');
  assert.equal(await xOf(), before);
  assert.equal(await page.textContent('[data-flow-node][data-node-key="about"] .tfe-node__label'), 'About, edited');
  await shoot(page, 'flow-editor-changed-light');
  await page.click('[data-flow-changed]');
  await page.waitForSelector('[data-flow-changed]', { state: 'detached' });
  assert.equal(await page.textContent('[data-flow-node][data-node-key="about"] .tfe-node__label'), 'About');
  assert.notEqual(await xOf(), before);
  // Clean, a reported change replaces the canvas at once.
  const moved = await xOf();
  await control('/machines/studio/flows/flow-ports/nudge', {});
  await eventually('the reported move', WAIT_LIMIT, async () => (await xOf()) !== moved);
  assert.equal(await page.locator('[data-flow-changed]').count(), 0);

  // A run whose save fails starts nothing.
  let runs = 0;
  await page.route('**/_api/api/flows/flow-ports/run', (route) => {
    runs += 1;
    return route.continue();
  });
  await page.route('**/_api/api/flows/flow-ports/canvas', (route) =>
    route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"The disk is full."}' }),
  );
  await page.click('[data-flow-run]');
  await page.waitForSelector('[data-flow-error]');
  assert.equal(
    await page.textContent('[data-flow-error]'),
    'Failed to update canvas: The disk is full. Your edits are still here, not saved: save again in a moment.',
  );
  assert.equal(runs, 0);
  await page.unrouteAll();

  // The inspector's width: a step of 24 per key, kept in the browser.
  await page.focus('[role="separator"]');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.getAttribute('[role="separator"]', 'data-inspector-width'), '344');
  for (let i = 0; i < 30; i++) await page.keyboard.press('ArrowLeft');
  assert.equal(await page.getAttribute('[role="separator"]', 'data-inspector-width'), '800');
  assert.equal(await page.evaluate(() => localStorage.getItem('tessaline:flowInspectorWidth')), '800');
  for (let i = 0; i < 30; i++) await page.keyboard.press('ArrowRight');
  assert.equal(await page.getAttribute('[role="separator"]', 'data-inspector-width'), '280');

  // The assistant: its session service is not served here, and it says so
  // in words that hold on this computer too (never "on the machine itself").
  await page.click('[data-flow-assistant-fab]');
  await page.waitForSelector('[data-flow-assistant][data-assistant-state="error"]');
  assert.equal(
    await page.textContent('[data-assistant-error]'),
    'The Flow Assistant could not start. The assistant is not part of Tessaline yet: open this flow in the Classic ' +
      'UI to use it.',
  );
  await shoot(page, 'flow-editor-assistant-light');
  await page.click('[data-flow-assistant-minimize]');
  await page.waitForSelector('[data-flow-assistant-fab]');

  // Nothing left this origin; the page said nothing wrong but the refused
  // assistant call and the refused save above.
  const origin = new URL(base).origin;
  assert.deepEqual(
    asked.filter((u) => !u.startsWith(`${origin}/`) && !u.startsWith('data:')),
    [],
  );
  // The HTML artifact's script was stopped by its frame's sandbox (and so
  // was the installed clock's own script in that frame).
  const sandboxed = (m) => m.text.startsWith("Blocked script execution in 'about:srcdoc'");
  assert.ok(log.console.filter(sandboxed).length >= 1);
  const troubles = [
    ...log.errors,
    ...log.console
      .filter((m) => m.type === 'error' && !sandboxed(m) && !(m.url ?? '').endsWith('/favicon.ico'))
      .map((m) => m.text),
    // An event stream the page closes itself (the run's after `done`, the
    // canvas's on leaving) may be cut before its answer ends: status 0 there
    // is the stream's end, not a failed request, as the browser rig counts it.
    ...log.responses
      .filter((r) => (r.status >= 400 || r.status === 0) && !r.url.endsWith('/favicon.ico'))
      .filter((r) => !(r.status === 0 && new URL(r.url).pathname.endsWith('/stream')))
      .map((r) => `${r.status} ${new URL(r.url).pathname}`),
  ].filter(
    (t) =>
      !/_api\/api\/sessions\b/.test(t) &&
      !/\/_api\/api\/flows\/flow-ports\/canvas/.test(t) &&
      !/status of 50[01]/.test(t),
  );
  assert.deepEqual(troubles, []);

  // The editor in the dark scheme.
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.goto(editor);
  await page.waitForSelector('[data-flow-editor][data-state="ready"] [data-flow-node]');
  await page.click('[data-inspector-tab="history"]');
  await page.click('[data-history-trace="run-0201"]');
  await page.waitForSelector('[data-trace-panel][data-trace-mode="history"] [data-trace-bar]');
  await shoot(page, 'flow-editor-trace-dark');
  await context.close();
});

test('a long flow opens readable where it begins; drops land where let go; unsaved edits are not left unasked', async () => {
  const { context, page } = await signedPage({ width: 1280, height: 900 });
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const log = record(page);
  await page.goto(`${base}/tessalines/${studio}/flows/flow-triage/edit`);
  await page.waitForSelector('[data-flow-editor][data-state="ready"] [data-flow-node]');
  assert.equal(await page.locator('[data-flow-node]').count(), 13);

  // Thirteen cards in seven columns: drawn whole they would be a fifth of
  // their size. The view opens (once its 200 ms move is done) at four
  // fifths, the first card wholly on the canvas at its left.
  const canvas = await page.locator('.tfe-canvas').boundingBox();
  await page.waitForFunction(() => / scale\(0\.8\)$/.test(document.querySelector('.react-flow__viewport').style.transform));
  const first = await page.locator('[data-flow-node][data-node-key="issues"]').boundingBox();
  assert.ok(first.width >= 0.8 * 172 - 1, JSON.stringify(first));
  assert.ok(first.x >= canvas.x && first.x + first.width <= canvas.x + canvas.width, JSON.stringify({ first, canvas }));
  assert.ok(first.y >= canvas.y && first.y + first.height <= canvas.y + canvas.height, JSON.stringify({ first, canvas }));
  // No card opens under the zoom controls or the minimap.
  const covered = await page.evaluate(() => {
    const over = (a, b) => Math.min(a.right, b.right) > Math.max(a.left, b.left) && Math.min(a.bottom, b.bottom) > Math.max(a.top, b.top);
    const tools = [...document.querySelectorAll('.react-flow__controls, .react-flow__minimap')].map((t) => t.getBoundingClientRect());
    return [...document.querySelectorAll('[data-flow-node]')]
      .filter((card) => tools.some((tool) => over(card.getBoundingClientRect(), tool)))
      .map((card) => card.getAttribute('data-node-key'));
  });
  assert.deepEqual(covered, []);

  // Every kind's chip, in the palette and on the cards, draws the pages' line
  // icon (no character that needs a font: Decision's fork is in none of the
  // system's).
  const chips = await page.$$eval('.tfe-node__glyph', (spans) =>
    spans.map((s) => {
      const svg = s.querySelector('svg.tfe-ico');
      const box = svg?.getBoundingClientRect();
      return { text: s.textContent, w: box ? Math.round(box.width) : 0, h: box ? Math.round(box.height) : 0 };
    }),
  );
  assert.equal(chips.length, 14 + 13);
  for (const chip of chips.slice(0, 14)) assert.deepEqual(chip, { text: '', w: 14, h: 14 });
  const decision = page.locator('[data-palette-slug="decision"] .tfe-node__glyph svg path');
  assert.ok((await decision.count()) > 0);

  // A Decision dragged by a point inside its palette item and let go on the
  // canvas: the card's corner lands where the item's corner was.
  const item = await page.locator('[data-palette-slug="decision"]').boundingBox();
  const held = { x: 30, y: 9 };
  const at = { x: canvas.x + 380, y: canvas.y + canvas.height - 60 };
  await page.evaluate(
    ({ item, held, at }) => {
      const data = new DataTransfer();
      const from = document.querySelector('[data-palette-slug="decision"]');
      from.dispatchEvent(
        new DragEvent('dragstart', { bubbles: true, clientX: item.x + held.x, clientY: item.y + held.y, dataTransfer: data }),
      );
      const pane = document.querySelector('.tfe-canvas .react-flow__pane');
      for (const type of ['dragenter', 'dragover', 'drop']) {
        pane.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, clientX: at.x, clientY: at.y, dataTransfer: data }));
      }
      from.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: data }));
    },
    { item, held, at },
  );
  const dropped = page.locator('[data-flow-node][data-node-key="decision_1"]');
  await dropped.waitFor();
  const card = await dropped.boundingBox();
  assert.ok(Math.abs(card.x - (at.x - held.x)) <= 1 && Math.abs(card.y - (at.y - held.y)) <= 1, JSON.stringify({ card, at }));

  // The header says what the edits are: unsaved, then saved once Save is done.
  assert.equal(await page.textContent('[data-flow-save-state]'), 'Unsaved changes');
  await page.click('[data-flow-save]');
  await page.waitForSelector('[data-flow-save-state="saved"]');
  assert.equal(await page.textContent('[data-flow-save-state]'), 'Saved');
  await shoot(page, 'flow-editor-saved-light');

  // An edit not saved: leaving the page asks first; staying keeps it, going
  // on leaves.
  await page.fill('[data-prop="label"]', 'Severe now?');
  assert.equal(await page.textContent('[data-flow-save-state]'), 'Unsaved changes');
  const asked = [];
  page.once('dialog', (dialog) => {
    asked.push(dialog.type());
    dialog.dismiss();
  });
  await page.click('a[href$="/flows"]');
  await eventually('the question before leaving', WAIT_LIMIT, () => asked.length === 1);
  assert.deepEqual(asked, ['beforeunload']);
  assert.ok(page.url().endsWith('/flows/flow-triage/edit'), page.url());
  assert.equal(await page.inputValue('[data-prop="label"]'), 'Severe now?');
  page.once('dialog', (dialog) => dialog.accept());
  await Promise.all([page.waitForURL((url) => url.pathname.endsWith('/flows')), page.click('a[href$="/flows"]')]);

  assert.deepEqual(
    [...log.errors, ...log.console.filter((m) => m.type === 'error').map((m) => m.text)],
    [],
  );
  await context.close();
});

// The studio's daemon on this computer goes away while the editor is open:
// the machine is reached through the organisation's hosted door, which does
// not carry the editor's API. Save says so, in the editor's header, and the
// editor stays with the edit on its canvas, unsaved.
test('through the hosted door a Save reports its failure and keeps the edit', async () => {
  const { context, page } = await signedPage({ width: 1280, height: 900 });
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const log = record(page);
  const clickTo = async (selector, arrived) => {
    await Promise.all([page.waitForURL(arrived, { timeout: WAIT_LIMIT }), page.locator(selector).first().click()]);
    await page.waitForLoadState('load');
  };
  // From the machine list, by clicking: the studio, its Flows, a flow, Edit.
  await page.goto(`${base}/tessalines/`);
  await clickTo('a.st-row:has-text("studio")', (url) => url.searchParams.get('machine') === studio);
  await clickTo('a.st-open', (url) => url.pathname === `/tessalines/${studio}/`);
  await clickTo('.topbar__nav a.topbar__link:text-is("Flows")', (url) => url.pathname === `/tessalines/${studio}/flows`);
  await clickTo('a[href$="/flows/flow-triage"]', (url) => url.pathname.endsWith('/flows/flow-triage'));
  await clickTo('a.btn[href$="/flows/flow-triage/edit"]', (url) => url.pathname.endsWith('/flows/flow-triage/edit'));
  await page.waitForSelector('[data-flow-editor][data-state="ready"] [data-flow-node]');
  // Beside it, the studio's Settings, by its top bar.
  const settings = await context.newPage();
  const settingsLog = record(settings);
  await settings.goto(`${base}/tessalines/${studio}/`);
  await Promise.all([
    settings.waitForURL(`${base}/tessalines/${studio}/settings`),
    settings.click('.topbar__nav a.topbar__link:text-is("Settings")'),
  ]);
  await settings.locator('button:has-text("Save defaults")').waitFor();

  // An edit: a card's label.
  const cards = await page.locator('[data-flow-node]').count();
  await page.click('[data-flow-node][data-node-key="issues"]');
  await page.fill('[data-prop="label"]', 'Issues, kept through the door');
  const label = '[data-flow-node][data-node-key="issues"] .tfe-node__label';
  assert.equal(await page.textContent(label), 'Issues, kept through the door');
  assert.equal(await page.textContent('[data-flow-save-state]'), 'Unsaved changes');

  // The daemon goes; the Save's first request meets the door, which answers
  // the editor's own failure.
  await control(`/machines/${studio}/fault`, { fault: 'gone' });
  try {
    const answered = page.waitForResponse((r) => r.request().method() === 'PUT' && /\/_api\/api\/flows\/flow-triage$/.test(r.url()));
    await page.click('[data-flow-save]');
    const put = await answered;
    assert.equal(put.status(), 503);
    assert.match(put.headers()['content-type'], /^application\/json/);
    const error = page.locator('[data-flow-error]');
    await error.waitFor({ timeout: WAIT_LIMIT });
    assert.equal(
      await error.textContent(),
      'Failed to update flow: Nothing was changed. This machine is reached through your organisation\u2019s Morvane ' +
        'address right now, and this app cannot do this there. Open this page in your browser, or try again in a ' +
        'minute. Your edits are still here, not saved: save again in a moment.',
    );
    // Seen: on screen, drawn, and the topmost thing at its centre.
    const seen = await error.evaluate((e) => {
      const box = e.getBoundingClientRect();
      const style = getComputedStyle(e);
      const top = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
      return {
        inView: box.width > 0 && box.height > 0 && box.top >= 0 && box.bottom <= innerHeight && box.left >= 0 && box.right <= innerWidth,
        drawn: style.visibility === 'visible' && style.display !== 'none' && Number(style.opacity) > 0,
        hit: top === e || e.contains(top),
      };
    });
    assert.deepEqual(seen, { inView: true, drawn: true, hit: true });
    // The editor is still there, with the edit, unsaved, and Save offered again.
    assert.equal(await page.getAttribute('[data-flow-editor]', 'data-state'), 'ready');
    assert.equal(await page.getAttribute('[data-flow-editor]', 'data-dirty'), 'true');
    assert.equal(await page.textContent('[data-flow-save-state]'), 'Unsaved changes');
    assert.equal(await page.textContent(label), 'Issues, kept through the door');
    assert.equal(await page.inputValue('[data-prop="label"]'), 'Issues, kept through the door');
    assert.equal(await page.locator('[data-flow-node]').count(), cards);
    assert.equal(await page.isEnabled('[data-flow-save]'), true);
    await shoot(page, 'flow-editor-door-save-failed-light');

    // A save the page posts by htmx: not swapped in, told in a toast, and
    // the choice stays picked.
    await settings.selectOption('select[name="idle_timeout_secs"]', '3600');
    const posted = settings.waitForResponse((r) => r.url().endsWith('/settings/_save'));
    await settings.click('button:has-text("Save defaults")');
    assert.equal((await posted).status(), 503);
    const toast = settings.locator('.xkr-toast--danger:has-text("isn\u2019t reachable right now")');
    await toast.waitFor({ timeout: WAIT_LIMIT });
    assert.equal(await toast.isVisible(), true);
    assert.equal(await settings.locator('#settings-result [data-toast="success"]').count(), 0);
    assert.equal(await settings.locator('.st-panel').count(), 0, 'the failure was swapped into the page');
    assert.equal(await settings.locator('select[name="idle_timeout_secs"]').inputValue(), '3600');
    await shoot(settings, 'settings-door-save-failed-light');

    // Every route a page script reads as JSON answers JSON with a failing
    // status on this road too, never the page that opens in the browser.
    const machine = `/tessalines/${studio}`;
    const asks = [
      ['GET', `${machine}/completions?channel=fix-login-redirect`],
      ['GET', `${machine}/flows/flow-triage/_api/api/flows`],
      ['POST', `${machine}/flows/flow-triage/_api/api/flows/flow-triage/run`, '{}'],
      ['GET', `${machine}/api/voices`],
      ['POST', `${machine}/api/audio/synthesize`, '{"text":"hello"}'],
      ['POST', `${machine}/api/sessions/fix-login-redirect/prompt`, '{"content":"hello"}'],
    ];
    const answers = await page.evaluate(
      (asks) =>
        Promise.all(
          asks.map(async ([method, url, body]) => {
            const init = { method, headers: { accept: 'application/json' } };
            if (body) Object.assign(init, { body, headers: { ...init.headers, 'content-type': 'application/json' } });
            const r = await fetch(url, init);
            const text = await r.text();
            let human = null;
            try {
              const read = JSON.parse(text);
              human = read.error?.message ?? read.error ?? read.lines?.human ?? null;
            } catch {
              human = null;
            }
            return { url, status: r.status, json: /^application\/json/.test(r.headers.get('content-type') ?? ''), human };
          }),
        ),
      asks,
    );
    const door = /^Nothing was changed\. This machine is reached through your organisation\u2019s Morvane address/;
    for (const answer of answers) {
      assert.equal(answer.status, 503, answer.url);
      assert.equal(answer.json, true, answer.url);
      assert.match(answer.human ?? '', door, answer.url);
    }
  } finally {
    await control(`/machines/${studio}/fault`, { fault: 'none' });
  }

  // Nothing went wrong on the page but the refused requests through the
  // door: the editor's API (the save, the canvas's stream asked again), the
  // JSON routes asked above, and a poll of either page's rail that came
  // while the daemon was gone (htmx tells its status in the console).
  const railPoll = (url) => /^\/tessalines\/[^/]+\/sessions\/_rows$/.test(new URL(url, base).pathname);
  const railRefused = (m) => /^Response Status Error Code 503 from \/tessalines\/[^/]+\/sessions\/_rows$/.test(m.text);
  const refused = (url) =>
    /^\/tessalines\/[^/]+\/(flows\/flow-triage\/_api\/|completions$|api\/)/.test(new URL(url).pathname);
  assert.deepEqual(
    [
      ...log.errors,
      ...log.console
        .filter((m) => m.type === 'error' && !refused(m.url ?? base) && !/status of 503/.test(m.text) && !railRefused(m))
        .map((m) => m.text),
      ...log.responses
        .filter((r) => (r.status >= 400 || r.status === 0) && !refused(r.url) && !(r.status === 503 && railPoll(r.url)))
        .map((r) => `${r.status} ${r.url}`),
      ...settingsLog.errors,
      // htmx reports the refused post itself.
      ...settingsLog.console
        .filter(
          (m) => m.type === 'error' && !/status of 503|^Response Status Error Code 503 from .*\/settings\/_save$/.test(m.text) && !railRefused(m),
        )
        .map((m) => m.text),
      ...settingsLog.responses
        .filter((r) => (r.status >= 400 || r.status === 0) && !r.url.endsWith('/settings/_save') && !(r.status === 503 && railPoll(r.url)))
        .map((r) => `${r.status} ${r.url}`),
    ],
    [],
  );
  await context.close();
});
