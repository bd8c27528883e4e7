// Real-browser tests of a hosted page under the web host's security policy:
// the nonce'd retry bootstrap runs while any other inline script is blocked
// and inline sheets and style attributes apply, a 403 or 404 htmx answer
// swaps in place while a 500 reloads the page, and a panel for an away machine asks again until the machine
// answers, then reloads.
//
//   node hosted_policy.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { failures, record, serverAndBrowser, WAIT_LIMIT } from './rig.mjs';

const rig = serverAndBrowser(2, 'node hosted_policy.test.mjs SERVER_EXECUTABLE');

// The console line the policy writes when it blocks the page's inline
// script: the violation this test provokes on purpose.
function policyViolation(message) {
  return /Content Security Policy/.test(message.text);
}

// What went wrong, less the violations the page provokes on purpose and
// less the statuses the test asks for.
function unexpected(log, allowedStatus = () => false) {
  const f = failures(log);
  return {
    responses: f.responses.filter((r) => !allowedStatus(r)),
    errors: f.errors,
    console: f.console.filter(
      (m) =>
        !policyViolation(m) &&
        !/status of (403|404|500|503)/.test(m.text) &&
        // htmx's own note of the 500 the test asks for.
        m.text !== 'Response Status Error Code 500 from /ui/hosted/status/500',
    ),
  };
}

async function openHosted(page, query = '') {
  const answer = await page.goto(`${rig.server.origin}/ui/hosted/page${query}`);
  await page.waitForFunction(() => typeof window.htmx === 'object');
  return answer;
}

test('the bootstrap runs under the policy; other inline scripts are blocked, inline styles apply', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const log = record(page);
  const answer = await openHosted(page);
  const policy = answer.headers()['content-security-policy'];
  const nonce = /'nonce-([0-9a-f]{32})'/.exec(policy)?.[1];
  assert.ok(nonce, policy);
  assert.match(policy, /img-src 'self' data:;/);
  assert.match(policy, /; style-src 'self' 'unsafe-inline';/);
  assert.doesNotMatch(policy, /style-src-attr/);
  assert.equal(answer.headers()['x-content-type-options'], 'nosniff');

  // The script without the nonce never ran, and the policy said so.
  assert.equal(await page.evaluate(() => window.inlineRan), undefined);
  assert.ok(log.console.some((m) => policyViolation(m) && /script/i.test(m.text)), JSON.stringify(log.console));
  // Only the script was refused: the inline sheet and the style attribute applied.
  assert.equal(log.console.filter(policyViolation).length, 1, JSON.stringify(log.console));
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('styled-sheet')).color), 'rgb(255, 0, 0)');
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('styled-attr')).color), 'rgb(0, 128, 0)');
  // htmx added no sheet of its own: the only <style> is the page's.
  assert.equal(await page.evaluate(() => document.querySelectorAll('style').length), 1);
  // The bootstrap script carries the answer's nonce and is the last one.
  assert.equal(await page.evaluate(() => [...document.scripts].at(-1).nonce), nonce);

  assert.deepEqual(unexpected(log), { responses: [], errors: [], console: [] });
  await context.close();
});

test('a 403 or 404 htmx answer swaps in place; a 500 reloads the page', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const log = record(page);
  await openHosted(page);
  let loads = 0;
  page.on('load', () => loads++);

  for (const code of ['200', '403', '404']) {
    await page.click(`#ask-${code}`);
    await page.waitForSelector(`#answer #swapped-${code}`);
  }
  assert.equal(loads, 0);

  const reload = page.waitForEvent('load');
  await page.click('#ask-500');
  await reload;
  await page.waitForFunction(() => typeof window.htmx === 'object');
  assert.equal(await page.textContent('#answer'), 'nothing yet');

  const asked = (r) => /\/ui\/hosted\/status\/(403|404|500)$/.test(r.url);
  assert.deepEqual(unexpected(log, asked), { responses: [], errors: [], console: [] });
  await context.close();
});

test('with the short script a 500 htmx answer does not reload the page', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  await openHosted(page, '?short=1');
  let loads = 0;
  page.on('load', () => loads++);
  await page.click('#ask-404');
  await page.waitForSelector('#answer #swapped-404');
  const failed = page.waitForResponse((r) => r.url().endsWith('/ui/hosted/status/500'));
  await page.click('#ask-500');
  await failed;
  // A later swap proves the page is still the same document.
  await page.click('#ask-200');
  await page.waitForSelector('#answer #swapped-200');
  assert.equal(loads, 0);
  await context.close();
});

test('an away machine: the panel asks again after a 503 and reloads after the 200', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const log = record(page);
  const key = `m${Date.now()}`;
  const retries = [];
  page.on('request', (r) => {
    if (r.headers()['x-hosted-retry'] === '1') retries.push(r);
  });
  const first = await page.goto(`${rig.server.origin}/ui/hosted/machine/${key}?a=1`);
  assert.equal(first.status(), 503);
  assert.equal(await page.locator('[data-hosted-retry]').count(), 1);
  assert.equal((await page.textContent('h1')).trim(), 'Machine away');

  // Two retries (503, then 200), then the page reloads and shows the machine.
  await page.waitForFunction(() => document.querySelector('h1')?.textContent.trim() === 'Machine back', null, {
    timeout: WAIT_LIMIT,
  });
  assert.equal(retries.length, 2);
  const statuses = await Promise.all(retries.map(async (r) => (await r.response())?.status()));
  assert.deepEqual(statuses, [503, 200]);
  for (const r of retries) assert.equal(new URL(r.url()).search, '?a=1');
  assert.equal(await page.locator('[data-hosted-retry]').count(), 0);

  const away = (r) => r.status === 503 && r.url.includes(`/ui/hosted/machine/${key}`);
  assert.deepEqual(unexpected(log, away), { responses: [], errors: [], console: [] });
  await context.close();
});
