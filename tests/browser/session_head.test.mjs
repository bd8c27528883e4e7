// The session head on the chat page in chromium: the test server draws the
// chat view over the contract from a relay machine on loopback ("demo": a
// running session with two open permission requests, a sleeping child that
// the rail lists and a busy child that waits for the person). The head shows
// its pills, cards and family with no failed request and no console error;
// the family's fold (islands/kin.js) survives a reload and follows the rail's
// rows. Screenshots in the light and the dark scheme are written to
// $TESSALINE_BROWSER_ARTIFACTS (session-head-{light,dark}.png).
//
//   node session_head.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CLEAN, failures, openPage, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node session_head.test.mjs SERVER_EXECUTABLE');
const CHAT = '/ui/m/sessions/demo/chat';

async function open(colorScheme) {
  const { context, page, log, answer } = await openPage(rig, CHAT, colorScheme);
  assert.equal(answer.status(), 200);
  await page.waitForSelector('nav.detail__family[data-kin]');
  await page.waitForFunction(() => window.morvaneKin && window.morvaneKin.version === 1);
  return { context, page, log };
}

for (const colorScheme of ['light', 'dark']) {
  test(`the head in the ${colorScheme} scheme: pills, cards and family, nothing failed`, async () => {
    const { context, page, log } = await open(colorScheme);
    const head = await page.evaluate(() => ({
      name: document.querySelector('#session-name h1')?.textContent,
      project: document.querySelector('.detail__meta')?.textContent,
      status: document.querySelector('#status-pill .status-pill__label')?.textContent,
      cost: document.querySelector('#cost-pill')?.textContent,
      meter: document.querySelector('#ctx-meter .ctx-meter__text')?.textContent,
      cards: [...document.querySelectorAll('#pending-permissions .permission-card h3')].map((h) => h.textContent),
      reasonIds: [...document.querySelectorAll('.permission-card__deny input[name="message"]')].map((i) => i.id),
      children: [...document.querySelectorAll('#kin-children .detail__family-link')].map((a) => a.textContent),
      views: [...document.querySelectorAll('.detail__head .xkr-segmented a')].map((a) => a.getAttribute('href')),
      dialogs: [...document.querySelectorAll('.detail__head ~ dialog, .detail__head dialog')].map((d) => d.id),
    }));
    assert.deepEqual(head, {
      name: 'demo',
      project: 'demo',
      status: 'idle',
      cost: '$0.420 \u00b7 12 turns',
      meter: '46k / 200k ctx',
      cards: ['Bash needs permission', 'Edit needs permission'],
      reasonIds: ['permission-reason-p-bash', 'permission-reason-p-edit'],
      children: ['Asleep. notesasleep', 'Busy. demo-testsneeds you'],
      views: ['/ui/m/sessions/demo/chat#latest', '/ui/m/sessions/demo/changes'],
      dialogs: ['fork-session-dialog', 'delete-session-dialog'],
    });
    assert.deepEqual(failures(log), CLEAN);
    const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
    if (dir) {
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: join(dir, `session-head-${colorScheme}.png`), fullPage: true, animations: 'disabled' });
    }
    await context.close();
  });
}

test('the family fold survives a reload and follows the rail', async () => {
  const { context, page, log } = await open('light');
  const fold = () =>
    page.evaluate(() => ({
      open: document.querySelector('nav.detail__family').hasAttribute('data-rest-open'),
      button: document.querySelector('.detail__kin-more')?.textContent ?? null,
      resting: [...document.querySelectorAll('#kin-children [data-kin-rest]')].map((a) => a.getAttribute('href')),
    }));
  assert.deepEqual(await fold(), { open: false, button: '1 asleep', resting: ['/ui/m/sessions/notes'] });

  await page.click('.detail__kin-more');
  assert.deepEqual(await fold(), { open: true, button: 'Hide asleep', resting: ['/ui/m/sessions/notes'] });
  const stored = await page.evaluate(() => sessionStorage.getItem('tessaline.kin:/ui/m/sessions/demo'));
  assert.deepEqual(JSON.parse(stored), { rest: true, list: false });

  await page.reload();
  await page.waitForSelector('nav.detail__family[data-kin]');
  await page.waitForFunction(() => document.querySelector('nav.detail__family').hasAttribute('data-rest-open'));
  assert.deepEqual(await fold(), { open: true, button: 'Hide asleep', resting: ['/ui/m/sessions/notes'] });

  // The rail's row for the child wakes: the child is no longer at rest, and
  // with nobody resting the fold button goes and the fold closes.
  await page.evaluate(() => {
    const row = document.querySelector('a.rail-row[href="/ui/m/sessions/notes"]');
    row.querySelector('.rail-dot').setAttribute('class', 'rail-dot rail-dot--idle');
  });
  await page.waitForFunction(() => document.querySelector('.detail__kin-more') === null);
  assert.deepEqual(await fold(), { open: false, button: null, resting: [] });
  const state = await page.evaluate(() =>
    document.querySelector('#kin-children a[href="/ui/m/sessions/notes"] .detail__kin-state').textContent,
  );
  assert.equal(state, 'idle');
  const parts = await page.evaluate(() =>
    [...document.querySelectorAll('.detail__kin-parts > span')].map((s) => s.textContent),
  );
  assert.deepEqual(parts, ['2 child sessions', '1 needs you', '1 busy', '1 idle']);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

// The strip follows the rail after an htmx swap that brings it or part of
// it, drawn as it stood when the server drew it (here: the sleeping child
// shown busy): the strip swapped whole, its children's list swapped inside
// it, the head around it swapped. Each is in step with the rail's rows once
// settled.
const STRIP_SWAPS = [
  ['the strip swapped whole', 'nav.detail__family[data-kin]', 'outerHTML'],
  ["the children's list swapped inside it", '#kin-children', 'outerHTML'],
  ['the part of the head around it swapped', 'nav.detail__family[data-kin]', 'parent'],
];
for (const [what, selector, style] of STRIP_SWAPS) {
  test(`the family strip follows the rail after ${what}`, async () => {
    const { context, page, log } = await open('light');
    const child = '#kin-children a[href="/ui/m/sessions/notes"]';
    const word = () => page.evaluate((c) => document.querySelector(`${c} .detail__kin-state`).textContent, child);
    assert.equal(await word(), 'asleep');
    await page.evaluate(
      ({ selector, style, child }) => {
        const el = document.querySelector(selector);
        const target = style === 'parent' ? el.parentElement : el;
        const stale = target.cloneNode(true);
        const link = stale.matches(child) ? stale : stale.querySelector(child);
        link.querySelector('.detail__kin-state').textContent = 'busy';
        link.querySelector('.rail-dot').setAttribute('class', 'rail-dot rail-dot--inturn');
        link.removeAttribute('data-kin-rest');
        window.htmx.swap(target, style === 'parent' ? stale.innerHTML : stale.outerHTML, {
          swapStyle: style === 'parent' ? 'innerHTML' : 'outerHTML',
        });
      },
      { selector, style, child },
    );
    await page.waitForFunction(
      (c) => {
        const link = document.querySelector(c);
        return link && link.querySelector('.detail__kin-state').textContent === 'asleep';
      },
      child,
    );
    assert.deepEqual(
      await page.evaluate((c) => {
        const link = document.querySelector(c);
        return { dot: link.querySelector('.rail-dot').getAttribute('class'), rest: link.hasAttribute('data-kin-rest') };
      }, child),
      {
        dot: await page.evaluate(() => document.querySelector('a.rail-row[href="/ui/m/sessions/notes"] .rail-dot').getAttribute('class')),
        rest: true,
      },
    );
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  });
}
