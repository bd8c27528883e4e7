// The chat page end to end: the test server draws it with the chat view's
// real routes over the contract, from a relay machine on loopback that holds
// one scripted session ("demo": turns, a picture, a held prompt, a goal).
// The page opens in chromium with no failed request and no console error,
// fetches its late head, and shows every piece; screenshots in the light
// and the dark scheme are written to $TESSALINE_BROWSER_ARTIFACTS
// (chat-page-{light,dark}.png) for a reviewer.
//
//   node chat_page.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CLEAN, failures, record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node chat_page.test.mjs SERVER_EXECUTABLE');
const CHAT = '/ui/m/sessions/demo/chat';

async function open(colorScheme) {
  const context = await rig.browser.newContext({
    viewport: { width: 1280, height: 900 },
    colorScheme,
    reducedMotion: 'reduce',
  });
  const page = await context.newPage();
  const log = record(page);
  const answer = await page.goto(`${rig.server.origin}${CHAT}`);
  await page.waitForLoadState('load');
  // The late head replaces its placeholder once htmx has fetched it.
  await page.waitForSelector('#status-pill');
  return { context, page, log, answer };
}

for (const colorScheme of ['light', 'dark']) {
  test(`the chat page in the ${colorScheme} scheme: every piece, nothing failed`, async () => {
    const { context, page, log, answer } = await open(colorScheme);
    assert.equal(answer.status(), 200);
    assert.equal(answer.headers()['cache-control'], 'private, no-cache');
    const pieces = await page.evaluate(() => ({
      turns: [...document.querySelectorAll('#chat-turns > section.turn-card')].map((s) => s.id),
      order: document.querySelector('#chat-turns').dataset.order ?? null,
      held: document.querySelectorAll('#chat-queued > *').length,
      goal: document.querySelector('#goal-slot')?.textContent ?? '',
      picture: document.querySelector('#chat-turns [href*="/image?"], #chat-turns [data-src*="/image?"], #chat-turns button[data-picture], #chat-turns [data-image-src]') !== null ||
        document.querySelector('#chat-turns').innerHTML.includes('image?block=0'),
      note: document.querySelector('#chat-window-note')?.textContent ?? '',
      lateHead: document.querySelector('[data-head-late]') !== null,
      sse: document.querySelector('#sse-root')?.getAttribute('sse-connect') ?? '',
      composer: document.querySelector('.session-composer textarea') !== null,
      rail: [...document.querySelectorAll('.session-rail .rail-row__name')].map((a) => a.textContent),
      railSelected: document.querySelector('.session-rail a.rail-row[aria-current="page"] .rail-row__name')?.textContent,
      title: document.title,
    }));
    assert.deepEqual(pieces.turns.sort(), ['turn-1', 'turn-2', 'turn-3']);
    assert.equal(pieces.held, 1);
    assert.match(pieces.goal, /Ship the chat page/);
    assert.ok(pieces.picture, 'the picture of turn 1 is linked through the picture route');
    assert.equal(pieces.note, 'Showing turns 1\u20133 of 3');
    assert.equal(pieces.lateHead, false, 'the late head was replaced by the head');
    assert.equal(pieces.sse, '/ui/m/sessions/demo/events/stream?goal=1&since=11');
    assert.ok(pieces.composer);
    assert.deepEqual(pieces.rail, ['demo', 'notes']);
    assert.equal(pieces.railSelected, 'demo');
    assert.match(pieces.title, /demo · chat/);

    // The picture route answers the picture with its fences.
    const picture = await page.evaluate(async () => {
      const r = await fetch('/ui/m/sessions/demo/events/pic1/image?block=0&item=0');
      return {
        status: r.status,
        type: r.headers.get('content-type'),
        nosniff: r.headers.get('x-content-type-options'),
        csp: r.headers.get('content-security-policy'),
        size: (await r.arrayBuffer()).byteLength,
      };
    });
    assert.deepEqual(picture, {
      status: 200,
      type: 'image/png',
      nosniff: 'nosniff',
      csp: "default-src 'none'; style-src 'unsafe-inline'; sandbox; frame-ancestors 'self'",
      size: 70,
    });

    // Copying a reply through the copy route.
    const copied = await page.evaluate(async () => (await fetch('/ui/m/sessions/demo/copy?turn=2')).text());
    assert.match(copied, /^Answer 2: the \*\*change\*\*/);

    assert.deepEqual(failures(log), CLEAN);
    const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
    if (dir) {
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: join(dir, `chat-page-${colorScheme}.png`), fullPage: true, animations: 'disabled' });
    }
    await context.close();
  });
}
