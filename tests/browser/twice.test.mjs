// Real-browser tests of the shell scripts run a second time on the same page,
// as a swap or a pane that brings a script again would: every behaviour is
// still wired once (one request a palette opening, one step a toggle, one
// navigation a click, one message a pop-out, one flag a form).
//
//   node twice.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CLEAN, failures, navigation, record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node twice.test.mjs SERVER_EXECUTABLE');

// The system's own scripts of the page (htmx is a library with its own rules).
const OWN = /\/static\/(boot|shell-pre-paint|popout|shell-receiver|accent|morvane-theme|app|tarnel-ui|session-rail-wide|session-rail-topbar|islands\/(pane-nav|mermaid|embed|focus))\.js\?v=/;

async function runAgain(frame) {
  const sources = await frame.evaluate(
    (own) => [...document.querySelectorAll('script[src]')].map((s) => s.src).filter((src) => new RegExp(own).test(src)),
    OWN.source,
  );
  for (const url of sources) await frame.addScriptTag({ url });
  return sources.map((s) => new URL(s).pathname.replace('/ui/static/', ''));
}

// Resolves once every request the page started so far has been seen: the
// page's requests are reported in the order it starts them, so a probe it
// fetches after a turn of its task queue is reported after them.
async function requestsSeen(page) {
  const probe = `/ui/widgets?probe=${Math.random()}`;
  await Promise.all([
    page.waitForRequest((r) => r.url().endsWith(probe)),
    page.evaluate(async (p) => {
      await new Promise((r) => setTimeout(r, 0));
      await fetch(p);
    }, probe),
  ]);
}

test('a session page whose scripts all ran twice: one palette request, one toggle step, one navigation, one row button', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: 'light' });
  // The pane script fetches recent sessions ahead once a page has stayed
  // 5 s, which a loaded machine reaches mid-test and which would add to the
  // requests counted below; a viewer saving data gets no fetches ahead.
  await context.addInitScript(() => Object.defineProperty(navigator, 'connection', { value: { saveData: true } }));
  const page = await context.newPage();
  const log = record(page);
  await page.goto(`${rig.server.origin}/ui/sessions/alpha`);
  await page.waitForFunction(() => typeof window.tessalinePane === 'object');
  const again = await runAgain(page);
  assert.deepEqual(again.sort(), [
    'accent.js', 'app.js', 'boot.js', 'islands/mermaid.js', 'islands/pane-nav.js', 'morvane-theme.js', 'popout.js',
    'session-rail-topbar.js', 'session-rail-wide.js', 'shell-pre-paint.js', 'shell-receiver.js', 'tarnel-ui.js',
  ]);
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));

  await page.keyboard.press('Control+k');
  await page.waitForFunction(() => document.querySelectorAll('#cmd-results li').length > 0);
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('#cmd-results li')].findIndex((li) => li.classList.contains('xkr-cmd-palette__item--active'))), 1);
  await page.keyboard.press('Escape');
  assert.deepEqual(requests.filter((p) => p === '/ui/api/commands'), ['/ui/api/commands']);

  await page.click('#topbar-theme');
  assert.equal(await page.getAttribute('#topbar-theme', 'data-scheme-mode'), 'light');
  await page.click('#topbar-theme');
  assert.equal(await page.getAttribute('#topbar-theme', 'data-scheme-mode'), 'dark');

  await page.locator('.rail a.rail-row[href="/ui/sessions/beta"]').hover();
  assert.equal(await page.locator('a.row-pop').count(), 1);

  const before = await page.evaluate(() => history.length);
  await page.evaluate(() => (window.__stayed = true));
  await page.click('.rail a.rail-row[href="/ui/sessions/beta"]');
  await page.waitForFunction(() => document.querySelector('#detail h1')?.textContent === 'Session beta');
  assert.equal(await page.evaluate(() => window.__stayed), true);
  assert.equal(await page.evaluate(() => history.length), before + 1);
  assert.deepEqual(requests.filter((p) => p === '/ui/sessions/beta'), ['/ui/sessions/beta']);

  // The rail's button flips the panel once a click.
  await page.setViewportSize({ width: 800, height: 800 });
  await page.waitForFunction(() => !document.getElementById('session-rail-panel').open);
  await page.click('#session-rail-topbar-toggle');
  await page.waitForFunction(() => document.getElementById('session-rail-panel').open);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a page whose scripts ran twice: one confirm, one send, receipts moved once', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(`${rig.server.origin}/ui/widgets`);
  await page.waitForFunction(() => typeof window.TessalineApp === 'object');
  await runAgain(page);
  const posts = [];
  page.on('request', (r) => {
    if (r.method() === 'POST') posts.push(new URL(r.url()).pathname);
  });
  await page.click('#delete-button');
  await Promise.all([page.waitForSelector('#deleted'), page.click('[data-confirm-ok]')]);
  await requestsSeen(page);
  assert.deepEqual(posts, ['/ui/widgets/delete']);

  await page.evaluate(() => {
    window.__sent = [];
    document.querySelector('.xkr-composer__form').addEventListener('submit', (e) => {
      e.preventDefault();
      window.__sent.push(new FormData(e.target).get('message'));
    });
    document.body.dispatchEvent(new CustomEvent('morvane-reply-action', { detail: { text: 'Go', mode: 'send' }, bubbles: true }));
    // What a swap announces: everything is dressed again, nothing twice.
    document.body.dispatchEvent(new CustomEvent('htmx:afterSettle', { bubbles: true }));
  });
  assert.deepEqual(await page.evaluate(() => window.__sent), ['Go']);
  assert.deepEqual(
    await page.evaluate(() => {
      const summary = document.querySelector('summary[data-tool-result="tu-1"]');
      return [summary.querySelectorAll('.event__permission').length, summary.textContent.match(/ \u00b7 allowed/g).length];
    }),
    [1, 1],
  );
  await context.close();
});

test('a framed page whose scripts ran twice: one ready, one change, one window asked for', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__changes = 0;
    addEventListener('morvane:shell:change', () => window.__changes++);
  });
  await page.goto(`${rig.server.origin}/ui/harness?src=${encodeURIComponent('/ui/sessions/alpha')}`);
  await page.evaluate(() => {
    window.got = [];
    addEventListener('message', (e) => window.got.push(e.data));
  });
  const frame = await (await page.waitForSelector('#shell-frame')).contentFrame();
  await frame.waitForFunction(() => typeof window.tessalinePane === 'object');
  const readyBefore = await page.evaluate(() => window.got.filter((m) => m?.type === 'morvane:shell:ready').length);
  await runAgain(frame);
  await page.evaluate(() =>
    document.getElementById('shell-frame').contentWindow.postMessage(
      { type: 'morvane:shell', version: 1, embedded: true, theme: 'dark', accent: '#3366ff', tokens: {}, open: 1 },
      location.origin,
    ),
  );
  await frame.waitForFunction(() => window.__changes > 0);
  await frame.locator('.rail a.rail-row[href="/ui/sessions/beta"]').hover();
  await frame.click('a.row-pop');
  await page.waitForFunction(() => window.got.some((m) => m?.type === 'morvane:shell:open'));
  // Messages from the frame arrive in order: once a marker it posts now has
  // arrived, so has every message it sent for the click.
  await frame.evaluate(() => window.parent.postMessage('test:mark', '*'));
  await page.waitForFunction(() => window.got.includes('test:mark'));
  assert.equal(await frame.evaluate(() => window.__changes), 1);
  assert.deepEqual(await page.evaluate(() => window.got.filter((m) => m?.type === 'morvane:shell:open')), [
    { type: 'morvane:shell:open', version: 1, address: '/ui/sessions/beta/chat#latest' },
  ]);
  assert.equal(await page.evaluate(() => window.got.filter((m) => m?.type === 'morvane:shell:ready').length), readyBefore);
  await context.close();
});

test('a focus view whose scripts ran twice adds each flag to a form once', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  await page.goto(`${rig.server.origin}/ui/sessions/alpha/focus`);
  const again = await runAgain(page);
  assert.ok(again.includes('islands/focus.js') && again.includes('islands/embed.js'), again.join(' '));
  const post = await navigation(page, (r) => r.method() === 'POST', () => page.click('#post-form button'));
  assert.equal(new URL(post.url()).search, '?embed=1&focus=1');
  await context.close();
});
