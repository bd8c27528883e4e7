// Real-browser tests of the shell page scripts: boot.js (htmx's rules and
// the viewer's clock), shell-pre-paint.js, shell-receiver.js and accent.js
// (a page framed by the desktop), popout.js (windows on request, focus mode
// and the row button), islands/focus.js and islands/embed.js (the embedded
// document).
//
// The desktop is played by small pages this file serves itself on two other
// loopback ports: one whose origin the shell page trusts
// (morvane-shell-origins) and one it does not. Each frames a page of the C++
// test server and records every message the page sends it.
//
//   node shell_scripts.test.mjs SERVER_EXECUTABLE
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { CLEAN, failures, navigation, record, serverAndBrowser, viewerOffset } from './rig.mjs';

const rig = serverAndBrowser(2, 'node shell_scripts.test.mjs SERVER_EXECUTABLE');

// ---- the desktop's stand-in ------------------------------------------------------

// A page framing `src` that keeps every message it receives in window.got.
const HARNESS = (src) => `<!doctype html><html><head><meta charset="utf-8"><title>Desktop</title>
<link rel="icon" href="data:,"></head><body>
<iframe id="f" src="${src.replace(/"/g, '&quot;')}" style="width:1000px;height:700px;border:0"></iframe>
<script>
window.got = [];
addEventListener('message', (e) => { window.got.push({ origin: e.origin, data: e.data }); });
window.send = (data) => document.getElementById('f').contentWindow.postMessage(data, '*');
</script></body></html>`;

function desktop() {
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (url.pathname !== '/harness') {
      response.writeHead(204).end();
      return;
    }
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(HARNESS(url.searchParams.get('src') ?? ''));
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` })),
  );
}

const desktops = {};
before(async () => {
  desktops.trusted = await desktop();
  desktops.other = await desktop();
});
after(() => {
  for (const d of Object.values(desktops)) d.server.close();
});

// What a page records of itself, in every frame: the shell-change events it
// heard and the keys that reached it.
function pageWatch() {
  window.__changes = [];
  window.__keys = [];
  addEventListener('morvane:shell:change', (e) => window.__changes.push(e.detail));
  document.addEventListener('keydown', (e) => window.__keys.push(e.code));
}

// Resolves once the frame (the element `frameId` of the page) has handled
// every message the page sent it so far: messages from one window to
// another arrive in order, so a marker sent after them is heard after them.
async function delivered(page, frame, frameId = 'f') {
  const before = await frame.evaluate(() => {
    if (window.__marks === undefined) {
      window.__marks = 0;
      addEventListener('message', (e) => {
        if (e.data === 'test:mark') window.__marks += 1;
      });
    }
    return window.__marks;
  });
  await page.evaluate((id) => document.getElementById(id).contentWindow.postMessage('test:mark', '*'), frameId);
  await frame.waitForFunction((n) => window.__marks > n, before);
}

// Resolves once the page has heard every message the frame sent it so far
// (the same order, the other way): a marker the frame posts after them.
// The marker is left out of window.got.
async function heard(page, frame) {
  const mark = `test:heard:${Math.random()}`;
  await frame.evaluate((m) => window.parent.postMessage(m, '*'), mark);
  await page.waitForFunction((m) => window.got.some((g) => g.data === m), mark);
  await page.evaluate((m) => {
    window.got = window.got.filter((g) => g.data !== m);
  }, mark);
}

// Opens `path` of the test server inside the given desktop; answers the
// page, its frame and its log.
async function framed(which, path, options = {}) {
  const context = await rig.browser.newContext({ viewport: { width: 1100, height: 800 }, ...options });
  const page = await context.newPage();
  await page.addInitScript(pageWatch);
  const log = record(page);
  const src = `${rig.server.origin}${path}`;
  await page.goto(`${desktops[which].origin}/harness?src=${encodeURIComponent(src)}`);
  const frame = await (await page.waitForSelector('#f')).contentFrame();
  await frame.waitForLoadState('load');
  return { context, page, frame, log };
}

const got = (page, type) =>
  page.evaluate((type) => window.got.filter((m) => m.data && m.data.type === type), type);

const shellPath = (origins, extra = '') =>
  `/ui/shell?session=alpha&origins=${encodeURIComponent(origins)}${extra}`;

const GOOD = {
  type: 'morvane:shell',
  version: 1,
  embedded: true,
  theme: 'dark',
  accent: '#3366ff',
  tokens: { '--vy-bg': '#101010', '--fold-face': 'rgb(1, 2, 3)', '--not-listed': 'red' },
};

function rootState(frame) {
  return frame.evaluate(() => {
    const root = document.documentElement;
    const style = root.style;
    return {
      shell: root.getAttribute('data-morvane-shell'),
      theme: root.getAttribute('data-theme'),
      vyBg: style.getPropertyValue('--vy-bg'),
      foldFace: style.getPropertyValue('--fold-face'),
      notListed: style.getPropertyValue('--not-listed'),
      orgAccent: style.getPropertyValue('--org-accent'),
      changes: window.__changes.length,
    };
  });
}

// ---- shell-receiver.js -----------------------------------------------------------

test('a framed page trusts its listed desktop: ready, the session, the theme and colours, and back again', async () => {
  const { context, page, frame, log } = await framed('trusted', shellPath(desktops.trusted.origin));
  await page.waitForFunction(() => window.got.some((m) => m.data?.type === 'morvane:shell:session'));
  // Ready at start and again on pageshow, from the page's own origin.
  const ready = await got(page, 'morvane:shell:ready');
  assert.deepEqual(ready.map((m) => [m.origin, m.data]), Array(2).fill([rig.server.origin, { type: 'morvane:shell:ready', version: 1 }]));
  assert.deepEqual((await got(page, 'morvane:shell:session')).map((m) => m.data), [
    { type: 'morvane:shell:session', version: 1, channel: 'ch-alpha', name: 'alpha' },
  ]);

  await page.evaluate((m) => window.send(m), GOOD);
  await frame.waitForFunction(() => window.__changes.length === 1);
  assert.deepEqual(await rootState(frame), {
    shell: '1', theme: 'dark', vyBg: '#101010', foldFace: 'rgb(1, 2, 3)', notListed: '', orgAccent: '#3366ff', changes: 1,
  });
  assert.deepEqual(await frame.evaluate(() => window.__changes[0]), {
    type: 'morvane:shell', version: 1, embedded: true, theme: 'dark', accent: '#3366ff',
    tokens: { '--vy-bg': '#101010', '--fold-face': 'rgb(1, 2, 3)' },
  });
  // The accent script keeps the desktop's choice for the tab's next pages
  // and paints with it.
  assert.deepEqual(await frame.evaluate(() => JSON.parse(sessionStorage.getItem('tessaline:shell'))), {
    theme: 'dark', accent: '#3366ff',
  });
  assert.equal(await frame.evaluate(() => document.documentElement.style.getPropertyValue('--accent')), '#3366ff');

  // Whatever else touches the root, the desktop's theme comes back.
  await frame.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  await frame.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');

  // A later message that leaves a token out gives the root its own value back.
  await page.evaluate((m) => window.send({ ...m, theme: 'light', tokens: { '--vy-bg': '#202020' } }), GOOD);
  await frame.waitForFunction(() => window.__changes.length === 2);
  const second = await rootState(frame);
  assert.deepEqual([second.theme, second.vyBg, second.foldFace], ['light', '#202020', '']);

  // The session the page shows changes: the desktop hears of it once.
  await frame.evaluate(() => document.querySelector('meta[name="morvane-session"]').setAttribute('data-name', 'renamed'));
  await page.waitForFunction(() => window.got.filter((m) => m.data?.type === 'morvane:shell:session').length === 2);
  // A change that is not the session's reports nothing. The page reports in
  // the tasks after a change; a marker posted after those tasks reaches the
  // desktop after anything they posted, so once it is in, all is.
  await frame.evaluate(() => {
    document.body.appendChild(document.createElement('div'));
    setTimeout(() => window.parent.postMessage({ type: 'test:after-change' }, '*'), 0);
  });
  await page.waitForFunction(() => window.got.some((m) => m.data?.type === 'test:after-change'));
  assert.deepEqual((await got(page, 'morvane:shell:session')).map((m) => m.data.name), ['alpha', 'renamed']);
  // Chromium notes, as an error, that the command palette's search field
  // (drawn with autofocus, inside the closed palette) is not focused in a
  // frame of another origin: the browser's note, not a fault of the page.
  const seen = failures(log);
  seen.console = seen.console.filter((m) => !m.text.startsWith('Blocked autofocusing on a <input> element in a cross-origin subframe'));
  assert.deepEqual(seen, CLEAN);
  await context.close();
});

test('a framed page ignores every message that fails a check, whole', async () => {
  const { context, page, frame } = await framed('trusted', shellPath(desktops.trusted.origin));
  await frame.waitForFunction(() => typeof window.MorvaneShellReceiver === 'object');
  const bad = [
    { ...GOOD, tokens: { '--vy-bg': 'url(x)' } },
    { ...GOOD, tokens: { '--vy-bg': 'var(--x)' } },
    { ...GOOD, tokens: { '--vy-bg': 'inherit' } },
    { ...GOOD, tokens: { '--vy-bg': 'not-a-colour' } },
    { ...GOOD, tokens: { '--vy-bg': 12 } },
    { ...GOOD, theme: 'system' },
    { ...GOOD, accent: 'red; color: blue' },
    { ...GOOD, accent: 'currentColor' },
    { ...GOOD, accent: 'x'.repeat(257) },
    { ...GOOD, tokens: ['--vy-bg'] },
    { ...GOOD, version: 2 },
    { ...GOOD, embedded: 'yes' },
    { ...GOOD, type: 'morvane:shell:other' },
    'morvane:shell',
  ];
  for (const message of bad) await page.evaluate((m) => window.send(m), message);
  // Messages arrive in order: once the marker is taken, the others were seen.
  await page.evaluate((m) => window.send({ ...m, accent: '#00aa00', tokens: {} }), GOOD);
  await frame.waitForFunction(() => window.__changes.length > 0);
  assert.deepEqual(await frame.evaluate(() => window.__changes.map((c) => c.accent)), ['#00aa00']);
  assert.equal((await rootState(frame)).vyBg, '');
  await context.close();
});

test('a desktop of an origin the page does not trust hears nothing and changes nothing', async () => {
  // The listed word names the other desktop's origin followed by a path: not
  // an origin, so not trusted either.
  const { context, page, frame } = await framed('other', shellPath(`${desktops.other.origin}/desk ${desktops.trusted.origin}`));
  await frame.waitForFunction(() => typeof window.MorvaneShellReceiver === 'object');
  await page.evaluate((m) => window.send(m), GOOD);
  // The message was handled, and whatever the frame answered has arrived.
  await delivered(page, frame);
  await heard(page, frame);
  assert.deepEqual(await rootState(frame), {
    shell: null, theme: 'light', vyBg: '', foldFace: '', notListed: '', orgAccent: '', changes: 0,
  });
  assert.deepEqual(await page.evaluate(() => window.got), []);
  await context.close();
});

test('as the top window the shell scripts stay out of the way', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  await page.goto(`${rig.server.origin}/ui/shell?session=alpha&morvane_shell=1`);
  await page.evaluate(() => sessionStorage.setItem('tessaline:shell', JSON.stringify({ theme: 'dark', accent: '#3366ff' })));
  await page.reload();
  assert.deepEqual(
    await page.evaluate(() => [
      document.documentElement.getAttribute('data-morvane-shell'),
      document.documentElement.getAttribute('data-theme'),
      typeof window.MorvaneShellReceiver,
      document.documentElement.style.getPropertyValue('--accent'),
    ]),
    [null, 'light', 'undefined', '#ab4725'],
  );
  await context.close();
});

test('a framed page paints the desktop’s last theme before its first message', async () => {
  const { context, page, frame } = await framed('trusted', shellPath(desktops.trusted.origin));
  await page.evaluate((m) => window.send(m), GOOD);
  await frame.waitForFunction(() => sessionStorage.getItem('tessaline:shell') !== null);
  // The next page of the tab, before the desktop speaks: the kept theme and
  // accent, and the page marked as waiting.
  await Promise.all([frame.waitForNavigation(), frame.evaluate(() => setTimeout(() => location.reload(), 0))]);
  await frame.waitForLoadState('load');
  assert.deepEqual(
    await frame.evaluate(() => [
      document.documentElement.getAttribute('data-morvane-shell'),
      document.documentElement.getAttribute('data-theme'),
      document.documentElement.style.getPropertyValue('--accent'),
    ]),
    ['pending', 'dark', '#3366ff'],
  );
  await context.close();
  // morvane_shell=1 marks a framed page as waiting even without a kept theme.
  const second = await framed('trusted', shellPath(desktops.trusted.origin, '&morvane_shell=1'));
  assert.equal(await second.frame.evaluate(() => document.documentElement.getAttribute('data-morvane-shell')), 'pending');
  await second.context.close();
});

test('the desktop’s keys are caught before the page sees them while the desktop is of another origin', async () => {
  const { context, page, frame } = await framed('trusted', shellPath(desktops.trusted.origin));
  await frame.click('h1');
  const keys = () => page.evaluate(() => window.got.filter((m) => m.data?.type === 'morvane:shell:key').map((m) => m.data.key));
  await page.keyboard.down('Control');
  await page.keyboard.press('Backquote');
  await page.keyboard.press('Shift+Backquote');
  await page.keyboard.up('Control');
  await page.keyboard.press('Control+Alt+KeyD');
  // A held key repeats: "desk" once.
  await page.keyboard.down('Control');
  await page.keyboard.down('Alt');
  await page.keyboard.down('KeyD');
  await page.keyboard.down('KeyD');
  await page.keyboard.up('KeyD');
  await page.keyboard.up('Alt');
  await page.keyboard.up('Control');
  await page.keyboard.press('Control+Shift+Space');
  // Not the desktop's: a plain backquote, and Ctrl with Meta.
  await page.keyboard.press('Backquote');
  await page.keyboard.press('Control+Meta+Backquote');
  await page.waitForFunction(() => window.got.filter((m) => m.data?.type === 'morvane:shell:key').length >= 6);
  // The last key pressed reached the page, so every key before it was
  // handled; what the frame sent for them has arrived once its marker has.
  await frame.waitForFunction(() => window.__keys.filter((k) => k === 'Backquote').length === 2);
  await heard(page, frame);
  assert.deepEqual(await keys(), ['switch', 'switch-back', 'release', 'desk', 'desk', 'talk']);
  // The caught keys never reached the page; the others did.
  const seen = await frame.evaluate(() => window.__keys);
  assert.equal(seen.filter((k) => k === 'Backquote').length, 2);
  assert.equal(seen.includes('KeyD'), false);
  assert.equal(seen.includes('Space'), false);
  // The page asks for the talk key itself.
  await frame.evaluate(() => window.MorvaneShellReceiver.sendTalkKey());
  await page.waitForFunction(() => window.got.filter((m) => m.data?.key === 'talk').length === 2);
  await context.close();
});

test('audio: once the page offers it, ready says so, and losing the desktop’s audio says ready again', async () => {
  const { context, page, frame } = await framed('trusted', shellPath(desktops.trusted.origin));
  await frame.waitForFunction(() => typeof window.MorvaneShellReceiver === 'object');
  await frame.evaluate(() => window.MorvaneShellReceiver.advertiseAudio());
  await page.waitForFunction(() => window.got.some((m) => m.data?.audio === true));
  await page.evaluate((m) => window.send({ ...m, audio: { version: 1, session: 's-1' } }), GOOD);
  await frame.waitForFunction(() => window.__changes.length === 1);
  assert.deepEqual(await frame.evaluate(() => window.__changes[0].audio), { version: 1, session: 's-1' });
  await page.evaluate((m) => window.send(m), GOOD);
  await frame.waitForFunction(() => window.__changes.length === 2);
  await page.waitForFunction(() => window.got.filter((m) => m.data?.audio === true).length === 2);
  assert.deepEqual((await got(page, 'morvane:shell:ready')).at(-1).data, {
    type: 'morvane:shell:ready', version: 1, audio: true, audioVersion: 1,
  });
  await context.close();
});

// ---- popout.js -------------------------------------------------------------------

test('a pop-out link asks a same-origin desktop for a window only once it said it opens them', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1100, height: 800 } });
  const page = await context.newPage();
  await page.goto(`${rig.server.origin}/ui/harness?src=${encodeURIComponent('/ui/shell')}`);
  await page.evaluate(() => {
    window.got = [];
    addEventListener('message', (e) => window.got.push(e.data));
    window.send = (data) => document.getElementById('shell-frame').contentWindow.postMessage(data, location.origin);
  });
  const frame = await (await page.waitForSelector('#shell-frame')).contentFrame();
  await frame.waitForLoadState('load');
  const opens = () => page.evaluate(() => window.got.filter((m) => m?.type === 'morvane:shell:open'));

  // Before the desktop speaks: a new tab.
  let tab = context.waitForEvent('page');
  await frame.click('#popout-link');
  await (await tab).close();
  assert.deepEqual(await opens(), []);

  // A message of another version (or not an object at all) says nothing:
  // still a new tab. Messages arrive in order, so once the marker after
  // them is heard, they have been handled.
  await frame.evaluate(() => {
    window.__marker = new Promise((resolve) => addEventListener('message', (e) => e.data?.marker && resolve()));
  });
  await page.evaluate(() => {
    window.send({ type: 'morvane:shell', version: 2, embedded: true, theme: 'light', accent: '#000000', tokens: {}, open: 1 });
    window.send([{ type: 'morvane:shell', version: 1, embedded: true, open: 1 }]);
    window.send({ marker: 1 });
  });
  await frame.evaluate(() => window.__marker);
  tab = context.waitForEvent('page');
  await frame.click('#popout-link');
  await (await tab).close();
  assert.deepEqual(await opens(), []);

  await page.evaluate(() => window.send({ type: 'morvane:shell', version: 1, embedded: true, theme: 'light', accent: '#000000', tokens: {}, open: 1 }));
  await frame.waitForFunction(() => document.documentElement.getAttribute('data-morvane-shell') === '1');
  await frame.click('#popout-link');
  await page.waitForFunction(() => window.got.some((m) => m?.type === 'morvane:shell:open'));
  assert.deepEqual(await opens(), [{ type: 'morvane:shell:open', version: 1, address: '/ui/sessions/alpha/chat' }]);
  assert.equal(context.pages().length, 1);

  // A click with a modifier is the browser's.
  tab = context.waitForEvent('page');
  await frame.click('#popout-link', { modifiers: ['Shift'] });
  await (await tab).close();
  assert.equal((await opens()).length, 1);

  // The desktop stops opening windows: new tabs again.
  await page.evaluate(() => window.send({ type: 'morvane:shell', version: 1, embedded: true, theme: 'light', accent: '#000000', tokens: {} }));
  await delivered(page, frame, 'shell-frame');
  tab = context.waitForEvent('page');
  await frame.click('#popout-link');
  await (await tab).close();
  assert.equal((await opens()).length, 1);
  await context.close();
});

test('the row button: over a session row, one button that opens it in a window, and keyboard reach', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  const log = record(page);
  await page.goto(`${rig.server.origin}/ui/sessions/alpha`);
  const row = page.locator('.rail a.rail-row[href="/ui/sessions/beta"]');
  await row.hover();
  const button = page.locator('a.row-pop');
  assert.equal(await button.count(), 1);
  assert.deepEqual(
    await button.evaluate((b) => [b.getAttribute('href'), b.target, b.rel, b.dataset.popout, b.tabIndex, b.title, b.getAttribute('aria-label'), b.closest('.rail-row') === null]),
    ['/ui/sessions/beta/chat#latest', '_blank', 'noopener', '1', -1, 'Open in a new window', 'Open beta in a new window', true],
  );
  assert.equal(await row.getAttribute('data-pop'), '');
  // 30 by 30, 6 px in from the row's right edge, centred on its height.
  const [r, b] = [await row.boundingBox(), await button.boundingBox()];
  assert.deepEqual([b.width, b.height], [30, 30]);
  assert.ok(Math.abs(r.x + r.width - 6 - (b.x + b.width)) <= 1, JSON.stringify([r, b]));
  assert.ok(Math.abs(r.y + r.height / 2 - (b.y + b.height / 2)) <= 1, JSON.stringify([r, b]));
  // Onto the button and off again to nothing: it goes.
  await button.hover();
  assert.equal(await page.locator('a.row-pop').count(), 1);
  await page.mouse.move(700, 500);
  assert.equal(await page.locator('a.row-pop').count(), 0);
  assert.equal(await row.getAttribute('data-pop'), null);
  // The selected row has none.
  await page.locator('.rail a.rail-row--selected').hover();
  assert.equal(await page.locator('a.row-pop').count(), 0);

  // Keyboard: Tab onto the row shows it, Tab goes to it, Escape back, and
  // Tab from it to the next control after the row.
  await page.focus('.rail a.rail-row[href="/ui/sessions/alpha"]');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('href')), '/ui/sessions/beta');
  assert.equal(await page.locator('a.row-pop').count(), 1);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'row-pop');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('href')), '/ui/sessions/beta');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('href')), '/ui/sessions/gamma');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('href')), '/ui/sessions/gamma');
  // A resize takes it away.
  await page.setViewportSize({ width: 1190, height: 800 });
  await page.waitForFunction(() => !document.querySelector('a.row-pop'));
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

// ---- focus mode ------------------------------------------------------------------

const FOCUS_MARK = 'tessaline.focus.from:/ui/sessions/alpha/focus';

test('into focus mode by its link or Ctrl+\\ and out by Escape, with the tab’s mark', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const log = record(page);
  await page.goto(`${rig.server.origin}/ui/shell`);
  await Promise.all([page.waitForURL('**/ui/sessions/alpha/focus'), page.keyboard.press('Control+Backslash')]);
  assert.equal(await page.evaluate((k) => sessionStorage.getItem(k), FOCUS_MARK), '1');
  assert.deepEqual(
    await page.evaluate(() => [window.morvaneFocus.version, window.morvaneFocus.canLeave(), document.documentElement.hasAttribute('data-focus-framed')]),
    [1, true, false],
  );

  // Escape stays with the page while a dialog is open: it closes the dialog only.
  await page.evaluate(() => document.getElementById('confirm-dialog').showModal());
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('confirm-dialog').open), false);
  assert.match(page.url(), /\/focus$/);
  // ... and while it comes from another field that holds text.
  await page.fill('#side-field', 'words');
  await page.keyboard.press('Escape');
  assert.match(page.url(), /\/focus$/);
  // From the message box, holding text or not, it leaves by the exit link.
  await page.fill('.xkr-composer__input', 'a draft');
  await Promise.all([page.waitForURL('**/ui/sessions/alpha/chat'), page.keyboard.press('Escape')]);
  assert.equal(await page.evaluate((k) => sessionStorage.getItem(k), FOCUS_MARK), null);

  // The focus link marks the tab on the way in too.
  await page.goto(`${rig.server.origin}/ui/shell`);
  await Promise.all([page.waitForURL('**/focus'), page.click('#focus-link')]);
  assert.equal(await page.evaluate((k) => sessionStorage.getItem(k), FOCUS_MARK), '1');
  await Promise.all([page.waitForURL('**/ui/sessions/alpha/chat'), page.click('#exit')]);
  assert.equal(await page.evaluate((k) => sessionStorage.getItem(k), FOCUS_MARK), null);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a focus view framed by someone else has no way out', async () => {
  const { context, page, frame } = await framed('other', '/ui/sessions/alpha/focus');
  assert.deepEqual(
    await frame.evaluate(() => [window.morvaneFocus.canLeave(), document.documentElement.getAttribute('data-focus-framed')]),
    [false, '1'],
  );
  assert.equal(await frame.locator('#exit').isVisible(), false);
  await frame.click('h1');
  // A listener on the window hears the key after the page's own on the
  // document; a way out would have started a navigation by then (the
  // navigate event fires as it starts).
  await frame.evaluate(() => {
    window.__escapes = 0;
    window.__navigations = [];
    addEventListener('keydown', (e) => e.key === 'Escape' && window.__escapes++);
    navigation.addEventListener('navigate', (e) => window.__navigations.push(e.destination.url));
  });
  await page.keyboard.press('Escape');
  await frame.waitForFunction(() => window.__escapes === 1);
  assert.deepEqual(await frame.evaluate(() => window.__navigations), []);
  assert.match(frame.url(), /\/focus$/);
  // The microphone: neither the top window nor a desktop referee above.
  assert.equal(await frame.evaluate(() => window.morvaneEmbed.mic()), 'own-referee');
  await context.close();
});

// ---- the embedded document -------------------------------------------------------

test('the embedded chat keeps its own links and forms in the embed and opens the rest outside', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const log = record(page);
  await page.goto(`${rig.server.origin}/ui/sessions/alpha/chat?embed=1&first=1`);
  assert.deepEqual(
    await page.evaluate(() => [document.documentElement.getAttribute('data-embed-mic'), window.morvaneEmbed.mic(), window.morvaneEmbed.version]),
    ['standalone', 'standalone', 1],
  );
  // A link to this page stays, and gains embed=1.
  await Promise.all([page.waitForURL('**/chat?embed=1'), page.click('#same-plain')]);
  // Another session opens outside, in a tab of its own.
  const tab = context.waitForEvent('page');
  await page.click('#other-session');
  const opened = await tab;
  await opened.waitForLoadState('domcontentloaded');
  assert.equal(new URL(opened.url()).pathname, '/ui/sessions/beta');
  await opened.close();
  assert.match(page.url(), /\/chat\?embed=1$/);
  assert.equal(await page.evaluate(() => window.morvaneEmbed.openOutside('javascript:alert(1)')), 'invalid');
  // Forms under the session keep the embed.
  const post = await navigation(page, (r) => r.method() === 'POST', () => page.click('#post-form button'));
  assert.equal(new URL(post.url()).search, '?embed=1');
  await page.goto(`${rig.server.origin}/ui/sessions/alpha/chat?embed=1`);
  const get = await navigation(page, (r) => r.url().includes('q=x'), () => page.click('#get-form button'));
  assert.equal(new URL(get.url()).search, '?q=x&embed=1');
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('in focus mode a link to the same page gains nothing and a form under the session gains both flags', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  await page.goto(`${rig.server.origin}/ui/sessions/alpha/focus`);
  const again = await navigation(page, () => true, () => page.click('#same-plain'));
  assert.equal(new URL(again.url()).search, '');
  const post = await navigation(page, (r) => r.method() === 'POST', () => page.click('#post-form button'));
  assert.equal(new URL(post.url()).search, '?embed=1&focus=1');
  await context.close();
});

// ---- boot.js ----------------------------------------------------------------------

test('boot.js: htmx’s rules, and the viewer’s clock written once with one reload', async () => {
  const context = await rig.browser.newContext({ viewerClock: false });
  const page = await context.newPage();
  const loads = [];
  page.on('request', (r) => {
    if (r.resourceType() === 'document') loads.push(new URL(r.url()).pathname);
  });
  await page.goto(`${rig.server.origin}/ui/shell`);
  await page.waitForLoadState('networkidle');
  assert.deepEqual(loads, ['/ui/shell', '/ui/shell']);
  const cookie = (await context.cookies()).find((c) => c.name === 'morvane_viewer_utc_offset');
  assert.deepEqual([cookie.value, cookie.path, cookie.sameSite, cookie.secure], [viewerOffset(), '/', 'Lax', true]);
  assert.deepEqual(
    await page.evaluate(() => [
      JSON.parse(document.querySelector('meta[name="htmx-config"]').content),
      [htmx.config.allowEval, htmx.config.allowScriptTags, htmx.config.selfRequestsOnly, htmx.config.includeIndicatorStyles],
    ]),
    [
      { allowEval: false, allowScriptTags: false, selfRequestsOnly: true, includeIndicatorStyles: false },
      [false, false, true, false],
    ],
  );
  // With the cookie in place the next page is drawn once.
  await page.goto(`${rig.server.origin}/ui/flows`);
  await page.waitForLoadState('networkidle');
  assert.deepEqual(loads.slice(2), ['/ui/flows']);
  await context.close();
});

test('boot.js: a browser that refuses the clock cookie is never reloaded', async () => {
  const context = await rig.browser.newContext({ viewerClock: false });
  const page = await context.newPage();
  await page.addInitScript(() => {
    Object.defineProperty(Document.prototype, 'cookie', { configurable: true, get: () => '', set: () => {} });
  });
  const loads = [];
  page.on('request', (r) => {
    if (r.resourceType() === 'document') loads.push(r.url());
  });
  await page.goto(`${rig.server.origin}/ui/shell`);
  await page.waitForLoadState('networkidle');
  assert.equal(loads.length, 1);
  await context.close();
});

// ---- accent.js --------------------------------------------------------------------

function contrast(a, b) {
  const lum = (hex) => {
    const c = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
      .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const [x, y] = [lum(a), lum(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

test('accent.js: the brand’s accent, its ink and a readable text shade, again on every scheme change', async () => {
  const context = await rig.browser.newContext({ colorScheme: 'light' });
  const page = await context.newPage();
  const accent = () =>
    page.evaluate(() => ['--accent', '--accent-text', '--on-accent'].map((n) => document.documentElement.style.getPropertyValue(n)));
  for (const [query, colour, ink] of [
    ['', '#ab4725', '#ffffff'],
    ['?brand=2255aa', '#2255aa', '#ffffff'],
    ['?brand=f0d000', '#f0d000', '#16181d'],
  ]) {
    await page.goto(`${rig.server.origin}/ui/shell${query}`);
    const [base, text, onAccent] = await accent();
    assert.deepEqual([base, onAccent], [colour, ink], query);
    assert.ok(contrast(text, '#ffffff') >= 4.5, `${query}: ${text} on white`);
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    const [, darkText] = await accent();
    assert.ok(contrast(darkText, '#17181c') >= 4.5, `${query}: ${darkText} on the dark surface`);
    assert.notEqual(darkText, text, query);
  }
  await context.close();
});
