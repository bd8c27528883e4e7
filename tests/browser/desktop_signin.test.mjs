// Real-browser tests of the desktop's sign-in pages, drawn by the real
// desktop host against the fake platform (desktop_signin_test_server, the
// third executable run.mjs passes): the window enters, signs in with a
// device code, sees the waiting page refresh itself, cancels, signs in
// again, and signs out with the menu's small form, while an image and a
// cross-site request pointing at the sign-out address change nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serverAndBrowser, WAIT_LIMIT } from './rig.mjs';

// The sign-in form's own button (the page's top bar has buttons of its own).
const SIGN_IN_BUTTON = 'form[action="/_desktop/sign-in"] button[type=submit]';

const rig = serverAndBrowser(4, 'node desktop_signin.test.mjs UI_SERVER KIT_SERVER SIGNIN_SERVER');

async function control(path, method = 'GET') {
  const answer = await fetch(`${rig.server.origin}${path}`, { method });
  assert.equal(answer.status, 200, path);
  return answer.text();
}

test('a person signs in with a device code, cancels, signs in again and signs out', async () => {
  const entry = await control('/entry');
  const host = new URL(entry).origin;
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));

  // Signed out, the entry leads to the sign-in form.
  await page.goto(entry);
  assert.equal(new URL(page.url()).pathname, '/_desktop/sign-in');
  assert.equal((await page.textContent('h1')).trim(), 'Sign in to Tessaline');
  assert.equal(await page.title(), 'Sign in · Tessaline');

  // Starting a sign-in opens the approval page outside and shows the code;
  // the waiting page reloads itself.
  await page.fill('#org', 'acme');
  const waiting = page.waitForResponse((r) => new URL(r.url()).pathname === '/_desktop/sign-in' && r.request().method() === 'GET');
  await page.click(SIGN_IN_BUTTON);
  const shown = await waiting;
  assert.equal(shown.headers()['refresh'], '3');
  assert.equal((await page.textContent('pre.st-cmd code')).trim(), 'WDJB-MJHT');
  assert.match(await control('/opened'), /\/acme\/auth\/device\?code=WDJB-MJHT\n$/);
  const reloaded = await page.waitForResponse(
    (r) => new URL(r.url()).pathname === '/_desktop/sign-in' && r.request().method() === 'GET',
    { timeout: WAIT_LIMIT },
  );
  assert.equal(reloaded.status(), 200);

  // Cancel goes back to the form.
  await page.click('form[action="/_desktop/sign-in/cancel"] button');
  await page.waitForSelector('#org');
  assert.equal(await page.$('pre.st-cmd'), null);

  // A second sign-in, approved on the platform: the next reload goes on to
  // the machine list.
  await page.fill('#org', 'acme');
  await page.click(SIGN_IN_BUTTON);
  await page.waitForSelector('pre.st-cmd');
  await control('/approve', 'POST');
  await page.waitForURL(`${host}/tessalines/`, { timeout: WAIT_LIMIT });
  assert.equal((await page.textContent('h1')).trim(), 'Your machines');
  assert.equal(await control('/state'), 'signed-in');

  // The page's image of the sign-out address, and a request another site
  // sends there, leave the sign-in alone.
  await page.waitForLoadState('networkidle');
  const other = await context.newPage();
  await other.goto(`${rig.server.origin}/state`);
  await other.evaluate(async (target) => {
    try {
      await fetch(target, { method: 'POST', mode: 'no-cors', credentials: 'include' });
    } catch {
      // refused or blocked: either way nothing changed
    }
  }, `${host}/auth/logout`);
  await other.close();
  assert.equal(await control('/state'), 'signed-in');

  // The menu's small form signs out.
  await page.click('form[action="/auth/logout"] button');
  await page.waitForURL(`${host}/_desktop/sign-in`);
  assert.equal(await control('/state'), 'signed-out');
  await page.waitForSelector('#org');
  assert.deepEqual(errors, []);
  await context.close();
});
