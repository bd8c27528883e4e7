// The machine-away panel in chromium, against the page host in its hosted
// form (session objects kept in an in-memory store): the member opens a
// session page of the stand-in machine, which keeps what the machine showed
// of the session behind the page; the machine falls silent; the member's
// page of that session then shows the panel with the kept session, and
// another member of the organisation who may view the machine sees the
// panel without it.
//
//   node machine_away.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(5, 'node machine_away.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER');

const MACHINE_ROOT = '/tessalines/10000000-0000-4000-8000-000000000001';
const CHAT_PAGE = `${MACHINE_ROOT}/sessions/api-client/chat`;
// The session's prompt history, a page whose module asks the machine itself
// (the chat page answers a silent machine with its own note).
const PROMPTS_PAGE = `${MACHINE_ROOT}/sessions/api-client/prompts`;
// The test server's second member, who may view the machine.
const OTHER_MEMBER = { Authorization: 'Bearer tok-other-8c1d' };

test('a silent machine shows its kept session to the member who saw it, and not to another', async () => {
  const member = await rig.browser.newContext();
  const page = await member.newPage();
  const opened = await page.goto(`${rig.server.origin}${CHAT_PAGE}`);
  assert.equal(opened.status(), 200);
  // The page's late head reads the session's row; its sighting is kept
  // behind the page.
  await page.waitForFunction(async () => (await (await fetch('/_rig/kept')).json()).objects >= 1, null, {
    polling: 100,
  });

  const silenced = await page.evaluate(async () => (await fetch('/_rig/machine/silent', { method: 'POST' })).status);
  assert.equal(silenced, 204);

  const away = await page.goto(`${rig.server.origin}${PROMPTS_PAGE}`);
  assert.equal(away.status(), 503);
  assert.equal(await page.locator('#st-line').textContent(), "Your Mia's Mac isn\u2019t reachable right now.");
  assert.equal(await page.locator('.st-kept-name').textContent(), 'api-client');
  assert.equal(
    await page.locator('.st-kept-note').textContent(),
    "The chat lives on Mia's Mac, so it shows here again when Mia's Mac is back.",
  );
  assert.match(await page.locator('.st-kept-facts').textContent(), /^As of \d\d:\d\d/);
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (dir) {
    mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: join(dir, 'machine-away-kept.png'), fullPage: true, animations: 'disabled' });
  }
  await member.close();

  const other = await rig.browser.newContext({ extraHTTPHeaders: OTHER_MEMBER });
  const otherPage = await other.newPage();
  const refused = await otherPage.goto(`${rig.server.origin}${PROMPTS_PAGE}`);
  assert.equal(refused.status(), 503);
  assert.equal(await otherPage.locator('.st-panel').count(), 1);
  assert.equal(await otherPage.locator('.st-kept').count(), 0);
  await other.close();
});
