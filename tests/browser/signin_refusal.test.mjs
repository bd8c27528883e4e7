// Real-browser tests of the sign-in refusal page in English and French,
// against the kit's small refusal-page server. Loaded by pages.test.mjs,
// which passes that server's executable as its second argument.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(3, 'node signin_refusal.test.mjs UI_SERVER_EXECUTABLE KIT_SERVER_EXECUTABLE');

const LANGUAGES = [
  { lang: 'en', details: 'Details' },
  { lang: 'fr', details: 'Détails' },
];

for (const { lang, details } of LANGUAGES) {
  test(`the refusal page renders in ${lang} with no console error`, async () => {
    for (const kind of ['cross_site', 'ended', 'unavailable', 'denied']) {
      const context = await rig.browser.newContext();
      const page = await context.newPage();
      const log = record(page);
      const answer = await page.goto(`${rig.server.origin}/signin/refusal/${lang}?kind=${kind}`);
      await page.waitForLoadState('networkidle');
      assert.equal(answer.headers()['content-type'], 'text/html; charset=utf-8', kind);
      assert.deepEqual(log.errors, [], kind);
      // Chromium notes the document's own refusal status in the console; that
      // note is the status this page is meant to have, not a fault of it.
      const own = `Failed to load resource: the server responded with a status of ${answer.status()} `;
      const faults = log.console.filter(
        (m) => (m.type === 'error' || m.type === 'warning') && !(m.url === answer.url() && m.text.startsWith(own)),
      );
      assert.deepEqual(faults, [], kind);
      // The page itself answers with the refusal's status; nothing else fails.
      assert.deepEqual(log.responses.filter((r) => r.url !== answer.url() && (r.status >= 400 || r.status === 0)), [], kind);

      assert.equal(await page.getAttribute('html', 'lang'), lang, kind);
      const title = await page.title();
      assert.ok(title.length > 0, kind);
      assert.equal((await page.textContent('h1')).trim(), title, kind);
      assert.ok((await page.textContent('main .note p')).trim().length > 0, kind);
      assert.equal(await page.getAttribute('main a.btn.primary', 'href'), '/', kind);

      // The details open and name the id the answer carries.
      assert.equal((await page.textContent('details summary')).trim(), details, kind);
      assert.equal(await page.isVisible('.err-body'), false, kind);
      await page.click('details summary');
      assert.equal(await page.isVisible('.err-body'), true, kind);
      const id = answer.headers()['x-request-id'];
      assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      assert.match(await page.textContent('.err-body'), new RegExp(`request id: ${id}\n`), kind);
      // The page's own sheet applied: the body has no margin.
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).marginTop), '0px', kind);
      await context.close();
    }
  });
}

test('the two languages differ and the French page is in French', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  await page.goto(`${rig.server.origin}/signin/refusal/en?kind=ended`);
  const english = { title: await page.title(), text: await page.textContent('main .note p') };
  await page.goto(`${rig.server.origin}/signin/refusal/fr?kind=ended`);
  const french = { title: await page.title(), text: await page.textContent('main .note p') };
  assert.notEqual(french.title, english.title);
  assert.notEqual(french.text, english.text);
  assert.equal((await page.textContent('details summary')).trim(), 'Détails');
  await context.close();
});
