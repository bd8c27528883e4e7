// The voice view in chromium over the relay machine's "demo" session, with
// the browser's speech recognition stubbed by an init script: recording
// goes on when the microphone lease is refused, and Speak turns on once a
// live assistant row arrives on the page's stream. A screenshot is written
// to $TESSALINE_BROWSER_ARTIFACTS (voice-page.png).
//
//   node voice_page.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node voice_page.test.mjs SERVER_EXECUTABLE');
const VOICE = '/ui/m/sessions/demo/voice';

// A recognizer that starts, hears one final phrase and ends when stopped;
// and a microphone lease that is always refused (kept in place even if the
// page loads a lease script of its own).
function stubs() {
  class FakeRecognition {
    start() {
      window.__recognitionStarts = (window.__recognitionStarts || 0) + 1;
      // A browser that refuses the microphone says so as the recognizer's
      // error, after it started.
      if (window.__recognitionError) {
        setTimeout(() => this.onerror && this.onerror({ error: window.__recognitionError }), 0);
        return;
      }
      setTimeout(() => {
        if (this.onstart) this.onstart();
        const phrase = [{ transcript: 'run the tests' }];
        phrase.isFinal = true;
        if (this.onresult) this.onresult({ resultIndex: 0, results: [phrase] });
      }, 0);
    }
    stop() {
      setTimeout(() => this.onend && this.onend(), 0);
    }
    abort() {}
  }
  window.SpeechRecognition = FakeRecognition;
  window.webkitSpeechRecognition = FakeRecognition;
  Object.defineProperty(window, 'MorvaneMic', {
    value: {
      acquire() {
        window.__leaseAsks = (window.__leaseAsks || 0) + 1;
        return Promise.reject(new Error('the lease server did not answer'));
      },
    },
    writable: false,
    configurable: false,
  });
}

// Loads that this rig cannot answer: the machine's speech endpoints; and
// the event stream, cut when the page closes. Anything else that failed
// (the lease script among them) fails the test.
function unexpected(log) {
  const known = (url) => /\/api\/(voices|audio\/)/.test(url) || /\/favicon\.ico$/.test(url);
  return {
    responses: log.responses.filter(
      (r) => (r.status >= 400 || r.status === 0) && !known(r.url) && !/\/events\/stream(\?|$)/.test(r.url),
    ),
    errors: log.errors,
    console: log.console.filter((m) => m.type === 'error' && !(m.text.startsWith('Failed to load resource') && known(m.url || ''))),
  };
}

async function open() {
  const context = await rig.browser.newContext({ viewport: { width: 1100, height: 800 }, reducedMotion: 'reduce' });
  await context.addInitScript(stubs);
  const page = await context.newPage();
  const log = record(page);
  const answer = await page.goto(`${rig.server.origin}${VOICE}`);
  assert.equal(answer.status(), 200);
  await page.waitForLoadState('load');
  await page.waitForFunction(() => document.getElementById('voice-status')?.textContent === 'Ready');
  return { context, page, log };
}

// The buttons' pictures are the pages' own line icons, drawn at 16 px in the
// text's colour; no character of theirs needs an emoji font, which a stock
// system lacks (its microphone and speaker were blank there).
test('Record and Speak draw their icons as pictures, not emoji', async () => {
  const { context, page, log } = await open();
  const drawn = await page.$$eval(['#voice-record-btn', '#voice-speak-btn'].join(','), (buttons) =>
    buttons.map((b) => {
      const svg = b.querySelector('svg.ui-ico');
      const box = svg?.getBoundingClientRect();
      return {
        id: b.id,
        text: b.textContent.trim(),
        icon: box ? [Math.round(box.width), Math.round(box.height)] : null,
        stroke: svg ? getComputedStyle(svg).stroke === getComputedStyle(b).color : false,
      };
    }),
  );
  assert.deepEqual(drawn, [
    { id: 'voice-record-btn', text: 'Record', icon: [16, 16], stroke: true },
    { id: 'voice-speak-btn', text: 'Speak response', icon: [16, 16], stroke: true },
  ]);
  assert.deepEqual(unexpected(log), { responses: [], errors: [], console: [] });
  await context.close();
});

test('recording goes on when the microphone lease is refused', async () => {
  const { context, page, log } = await open();
  assert.equal(await page.isDisabled('#voice-record-btn'), false);
  await page.click('#voice-record-btn');
  await page.waitForFunction(() => document.getElementById('voice-transcript').value.trim() === 'run the tests');
  const state = await page.evaluate(() => ({
    leaseAsks: window.__leaseAsks,
    starts: window.__recognitionStarts,
    status: document.getElementById('voice-status').textContent,
    pressed: document.getElementById('voice-record-btn').getAttribute('aria-pressed'),
    send: document.getElementById('voice-send-btn').disabled,
  }));
  assert.deepEqual(state, { leaseAsks: 1, starts: 1, status: 'Listening…', pressed: 'true', send: false });
  assert.ok(log.console.some((m) => m.type === 'warning' && m.text.includes('microphone lease refused')));
  // Stopping ends the recording and keeps the words.
  await page.click('#voice-record-btn');
  await page.waitForFunction(() => document.getElementById('voice-record-btn').getAttribute('aria-pressed') === 'false');
  assert.equal(await page.inputValue('#voice-transcript'), 'run the tests ');
  assert.deepEqual(unexpected(log), { responses: [], errors: [], console: [] });
  await context.close();
});

test('a refused microphone says what the person can do', async () => {
  const { context, page, log } = await open();
  const cases = [
    ['not-allowed', /^Error: not-allowed\. This page may not use the microphone: allow it in the browser's settings for this site .*then press Record again\. You can also type the prompt below\.$/],
    ['audio-capture', /^Error: audio-capture\. No microphone was found: connect one, then press Record again, or type the prompt below\.$/],
    ['aborted', /^Error: aborted$/],
  ];
  for (const [error, words] of cases) {
    await page.evaluate((e) => (window.__recognitionError = e), error);
    await page.click('#voice-record-btn');
    // The status still holds the last case's words until this one's come.
    await page.waitForFunction((e) => document.getElementById('voice-status').textContent.startsWith(`Error: ${e}`), error);
    assert.match(await page.textContent('#voice-status'), words);
    assert.equal(await page.getAttribute('#voice-record-btn', 'aria-pressed'), 'false');
    // The words stay in the page's width beside the button.
    const box = await page.locator('#voice-status').boundingBox();
    assert.ok(box && box.width > 0 && box.x + box.width <= 1100, JSON.stringify(box));
    if (error === 'not-allowed') {
      const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
      if (dir) {
        mkdirSync(dir, { recursive: true });
        await page.screenshot({ path: join(dir, 'voice-page-not-allowed.png'), fullPage: true, animations: 'disabled' });
      }
    }
  }
  // The refusals are the recognizer's, logged as warnings; nothing failed.
  assert.ok(log.console.some((m) => m.type === 'warning' && m.text.includes('recognition error')));
  assert.deepEqual(unexpected(log), { responses: [], errors: [], console: [] });
  await context.close();
});

test('Speak turns on once a live assistant row arrives', async () => {
  const { context, page, log } = await open();
  assert.equal(await page.isDisabled('#voice-speak-btn'), true);
  // The stream's message as the page's stream extension hands it on.
  await page.evaluate(() => {
    const row =
      '<li class="event event--assistant"><div class="event__body event__body--assistant">All 12 tests pass.</div></li>';
    document.body.dispatchEvent(new CustomEvent('htmx:sseMessage', { detail: { type: 'stream', data: row } }));
  });
  await page.waitForFunction(() => !document.getElementById('voice-speak-btn').disabled);
  assert.equal((await page.textContent('#voice-last-response')).trim(), 'All 12 tests pass.');
  // A stream event that is not an assistant reply changes nothing.
  await page.evaluate(() => {
    const row = '<li class="event event--user"><div class="event__body">hello</div></li>';
    document.body.dispatchEvent(new CustomEvent('htmx:sseMessage', { detail: { type: 'stream', data: row } }));
  });
  assert.equal((await page.textContent('#voice-last-response')).trim(), 'All 12 tests pass.');
  assert.equal(await page.isDisabled('#voice-speak-btn'), false);
  assert.deepEqual(unexpected(log), { responses: [], errors: [], console: [] });
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (dir) {
    mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: join(dir, 'voice-page.png'), fullPage: true, animations: 'disabled' });
  }
  await context.close();
});

// A prompt answered by anything but its JSON with a 2xx status was not sent:
// a page drawn in the answer's place (as the app's host draws for a page it
// does not carry through the hosted door), with 200, or the prompt's own
// refusal. The status says so in words and the words stay in the box.
test('a prompt that was not sent says so and keeps its words', async () => {
  const { context, page, log } = await open();
  const page200 = { status: 200, contentType: 'text/html; charset=utf-8', body: '<!doctype html><h1>This page opens in your browser for now.</h1>' };
  const refused = {
    status: 503,
    contentType: 'application/json',
    body: JSON.stringify({ error: { code: 'offline', details: 'door_not_in_app; cause: …', message: 'Nothing was changed.' } }),
  };
  const cases = [
    [page200, 'Not sent: your words are still here. Try again in a moment.'],
    [refused, 'Not sent: Nothing was changed. Your words are still here.'],
  ];
  for (const [answer, said] of cases) {
    await page.route('**/api/sessions/demo/prompt', (route) => route.fulfill(answer));
    await page.fill('#voice-transcript', 'run the tests again');
    await page.click('#voice-send-btn');
    await page.waitForFunction((s) => document.getElementById('voice-status').textContent === s, said);
    assert.equal(await page.inputValue('#voice-transcript'), 'run the tests again');
    assert.equal(await page.isEnabled('#voice-send-btn'), true);
    const shown = await page.locator('#voice-status').evaluate((e) => {
      const box = e.getBoundingClientRect();
      const top = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
      return box.width > 0 && box.height > 0 && getComputedStyle(e).visibility === 'visible' && (top === e || e.contains(top));
    });
    assert.equal(shown, true, said);
    await page.unrouteAll();
  }
  // The refused prompt's 503 is the one failed request; nothing else went wrong.
  const prompt = (url) => /\/api\/sessions\/demo\/prompt$/.test(url || '');
  const left = unexpected(log);
  assert.deepEqual(
    {
      responses: left.responses.filter((r) => !prompt(r.url)),
      errors: left.errors,
      console: left.console.filter((m) => !(m.text.startsWith('Failed to load resource') && prompt(m.url))),
    },
    { responses: [], errors: [], console: [] },
  );
  await context.close();
});
