// The studio's Sessions page in the application against the stand-in world,
// driven by Chromium as a person would drive the window: the overview, Find
// sessions listing the Claude Code sessions started outside the program,
// and the New session form with a folder chosen by keyboard and Codex
// chosen and left again with the model kept; Continue here on an outside
// session, its adopt card refused for a taken name and then posted to land
// on the session; a subagent's transcript paged with Load older and Back to
// latest. Screenshots in the light and the dark scheme.
//
//   node sessions_page.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { appAndBrowser, enterSignedIn } from './app_rig.mjs';
import { WAIT_LIMIT } from '../browser/rig.mjs';

const e2e = appAndBrowser('node sessions_page.test.mjs APP WORLD', { kept: true });
let rig;
let browser;
before(async () => ({ rig, browser } = await e2e.ready));
// The one signed-in window the cases share: the entry address signs in once
// (it closes with the browser).
let context;
let page;

async function signedIn() {
  if (!page) {
    context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    page = await context.newPage();
    await enterSignedIn(rig, page);
  }
  return page;
}

async function shoot(page, name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  // A whole-page picture from the top, with no row under the pointer: taken
  // scrolled, the pinned top bar would be drawn across the page.
  await page.evaluate(() => {
    window.scrollTo(0, 0);
    // The page's own panels scroll apart from the window.
    for (const panel of document.querySelectorAll('*')) if (panel.scrollTop > 0) panel.scrollTop = 0;
  });
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true, animations: 'disabled' });
}

test('the studio overview, its outside sessions and the New session form', async () => {
  const page = await signedIn();
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const home = `${base}/tessalines/${studio}/`;

  // The overview: the figures and the ten most recent sessions.
  const shown = await page.goto(`${home}?open=1`);
  assert.equal(shown.status(), 200);
  await page.waitForSelector('.overview__recent');
  assert.equal(await page.locator('.overview__recent li').count(), 10);

  // Find sessions: the studio's outside sessions, newest first.
  await page.click('button:has-text("Find sessions")');
  await page.waitForSelector('#discover-panel table');
  const names = await page.$$eval('#discover-panel tbody tr td:nth-child(2)', (cells) => cells.map((c) => c.textContent));
  assert.deepEqual(names, ['fix-login-redirect', 'terminal-hotfix', 'spike: cache headers', '(unnamed · 2d4f6a8c)']);
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await shoot(page, `app-sessions-overview-${colorScheme}`);
  }

  // The form: a folder chosen by keyboard.
  await page.goto(`${home}?new=1`);
  await page.waitForSelector('[data-project-pick][data-pick-ready]');
  await page.fill('#project_dir', 'docs');
  await page.press('#project_dir', 'ArrowDown');
  await page.press('#project_dir', 'Enter');
  assert.equal(await page.inputValue('#project_dir'), '/home/dev/src/docs-site');
  assert.equal(await page.textContent('.project-pick__row[aria-selected="true"] .project-pick__branch'), 'at 9f3e2a1');

  // Each run setting shows its whole choice: the chosen option's text, in the
  // select's own font, fits inside the select between its padding (the
  // arrow sits in the right-hand padding), on a wide window and a narrower one.
  const cut = () =>
    page.$$eval('#harness-controls select', (selects) => {
      const ctx = document.createElement('canvas').getContext('2d');
      return selects
        .map((select) => {
          const style = getComputedStyle(select);
          ctx.font = style.font;
          const text = select.options[select.selectedIndex]?.text ?? '';
          const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
          return { name: select.name, text, needs: Math.ceil(ctx.measureText(text).width), room };
        })
        .filter((s) => s.needs > s.room);
    });
  for (const width of [1280, 1000]) {
    await page.setViewportSize({ width, height: 900 });
    assert.deepEqual(await cut(), [], `at ${width} px`);
  }
  await page.setViewportSize({ width: 1280, height: 900 });

  // Codex and back: the model is kept.
  await page.selectOption('#model', 'claude-opus-4');
  await page.selectOption('#harness', 'codex');
  await page.waitForFunction(() => !document.querySelector('#harness-controls select[name="permission_mode"]'));
  assert.equal(await page.inputValue('#model'), 'claude-opus-4');
  await page.selectOption('#harness', 'claude-code');
  await page.waitForSelector('#harness-controls select[name="permission_mode"]');
  assert.equal(await page.inputValue('#model'), 'claude-opus-4');
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await shoot(page, `app-sessions-new-${colorScheme}`);
  }
});

// The overview follows the rail by asking for the whole Sessions page again
// and taking its figures out of it. Asked just before the person opens a
// session in place and answered after, that answer must not give the page
// the Sessions page's title: the window would name the list over the chat
// it shows.
test('an overview refresh answered after a session opened in place leaves the title of the session', async () => {
  const page = await signedIn();
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const home = `${base}/tessalines/${studio}/`;
  await page.goto(`${home}?open=1`);
  await page.waitForSelector('#sessions-overview .overview__recent li a');
  const overviewTitle = await page.title();
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  const refresh = (url) => url.href === home;
  await page.route(refresh, async (route) => {
    if (route.request().headers()['hx-request']) await held;
    return route.continue();
  });
  const refreshed = page.waitForResponse((r) => r.url() === home && !!r.request().headers()['hx-request'], {
    timeout: WAIT_LIMIT,
  });
  await page.evaluate(() => document.body.dispatchEvent(new CustomEvent('railChanged', { bubbles: true })));
  // Opened in place while the refresh is out.
  await page.locator('#sessions-overview .overview__recent li a').first().click();
  await page.waitForFunction(
    (before) => document.title !== before && !document.getElementById('sessions-overview'),
    overviewTitle,
    { timeout: WAIT_LIMIT },
  );
  const shownTitle = await page.title();
  release();
  const answered = await refreshed;
  assert.match(await answered.text(), /id="sessions-overview"/);
  // The late answer's swap and settle run by the next frames.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal(await page.title(), shownTitle);
  await page.unroute(refresh);
});

test('Continue here carries an outside session on under a name of its own', async () => {
  const page = await signedIn();
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const home = `${base}/tessalines/${studio}/`;
  await page.goto(`${home}?open=1`);
  await page.click('button:has-text("Find sessions")');
  await page.waitForSelector('#discover-panel table');

  // One still open in Claude Code cannot be continued; a stopped one can.
  const row = (name) => page.locator('#discover-panel tbody tr', { hasText: name });
  assert.ok(await row('terminal-hotfix').locator('button:has-text("Continue here")').isDisabled());
  const formAsked = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith('/sessions/_adopt_form'));
  await row('spike: cache headers').locator('button:has-text("Continue here")').click();
  const form = await formAsked;
  assert.equal(new URL(form.url()).searchParams.get('id'), '8b1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e');
  assert.equal(form.status(), 200);
  await page.waitForSelector('#discover-panel .adopt form');
  assert.equal(await page.inputValue('.adopt input[name=claude_session_id]'), '8b1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e');
  assert.equal(await page.inputValue('.adopt input[name=channel]'), 'cc-8b1d2e3f');
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await shoot(page, `app-sessions-adopt-${colorScheme}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });

  // A name the machine already has: its refusal as a toast in the toast area.
  const submit = page.locator('.adopt form button[type="submit"]');
  await page.fill('.adopt input[name=channel]', 'refactor-billing');
  const refused = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith('/sessions/_adopt'));
  await submit.click();
  assert.equal((await refused).status(), 400);
  const toast = page.locator('#xkr-toast-viewport [data-toast="error"]');
  await toast.waitFor();
  assert.match(await toast.textContent(), /The session could not be continued here\./);
  assert.match(await toast.textContent(), /name_taken; cause: the channel refactor-billing is taken/);

  // A new name: the success toast's redirect lands on the session's page.
  await page.fill('.adopt input[name=channel]', 'cache spike');
  const adopted = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith('/sessions/_adopt'));
  const landed = page.waitForURL(/\/sessions\/cache%20spike(\/|$)/);
  await submit.click();
  const answer = await adopted;
  assert.equal(answer.status(), 200);
  assert.match(answer.headers()['hx-redirect'], /\/tessalines\/[0-9a-f-]+\/sessions\/cache%20spike$/);
  await landed;
  await page.waitForFunction(() => document.querySelector('#session-name h1')?.textContent.trim() === 'cache spike');
  // It goes on from its whole conversation, as the card promised.
  await page.locator('#chat-turns', { hasText: 'Try long cache headers on the static assets' }).waitFor({ timeout: WAIT_LIMIT });
  assert.equal(await page.locator('#detail', { hasText: 'No messages yet.' }).count(), 0);

  // The outside list now says it runs here.
  await page.goto(`${home}?open=1`);
  await page.click('button:has-text("Find sessions")');
  await page.waitForSelector('#discover-panel table');
  assert.equal(await row('spike: cache headers').locator('td:nth-child(5)').innerText(), 'In Tessaline');
  assert.equal(await row('spike: cache headers').locator('button:has-text("Continue here")').count(), 0);
});

test("a subagent's transcript pages back with Load older and returns with Back to latest", async () => {
  const page = await signedIn();
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const latest = `${base}/tessalines/${studio}/sessions/refactor-billing/subagents/agent-rounding-audit/`;

  // The latest window: the last 50 of 66 events, and the 16 before them.
  assert.equal((await page.goto(latest)).status(), 200);
  const counts = () => page.locator('.event-toolbar__counts').innerText();
  const seqs = () => page.$$eval('main [data-seq]', (rows) => rows.map((r) => Number(r.dataset.seq)));
  assert.equal(await counts(), '50 of 66 events');
  const older = page.locator('a:has-text("Load older")');
  assert.equal(await older.innerText(), 'Load older (16)');
  assert.equal(await page.locator('a:has-text("Back to latest")').count(), 0);
  const latestSeqs = await seqs();
  assert.ok(latestSeqs.length > 0 && latestSeqs.every((i) => i >= 16), `latest window: ${latestSeqs}`);
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await shoot(page, `app-subagent-latest-${colorScheme}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });

  // Load older: the first 16 events, at the address with `before`.
  await Promise.all([page.waitForURL(/\/agent-rounding-audit\/\?before=16$/), older.click()]);
  assert.equal(await counts(), '16 of 66 events');
  assert.equal(await page.locator('a:has-text("Load older")').count(), 0);
  const olderSeqs = await seqs();
  assert.ok(olderSeqs.length > 0 && olderSeqs.every((i) => i < 16), `older window: ${olderSeqs}`);
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await shoot(page, `app-subagent-older-${colorScheme}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });

  // Back to latest: the page's own address again.
  await Promise.all([page.waitForURL((url) => url.href === latest), page.click('a:has-text("Back to latest")')]);
  assert.equal(await counts(), '50 of 66 events');
  assert.equal(await page.locator('a:has-text("Load older")').innerText(), 'Load older (16)');
  assert.deepEqual(await seqs(), latestSeqs);
});
