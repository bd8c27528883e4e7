// Talk in the message box, in the application's headless form against the
// stand-in world, driven by Chromium with a fake microphone (a looping
// recording of a voice-loud tone): the page's socket goes through the web
// host's Talk relay to the laptop daemon's talk socket, which records what
// it receives and says what the test tells it to (the world's control
// endpoint). Covered: 640-byte frames at 16 kHz, the voice menu from
// `ready`, barge-in at 0.02 for 120 ms, the stop barrier until the matching
// `audio_reset`, held words put back into the message box, the close
// question's silent frames, close codes 1006 and 4000 or more, and the
// microphone taken by another tab.
//
//   node talk_world.test.mjs APP WORLD
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { record } from '../browser/rig.mjs';
import { appAndBrowser, chatPath, eventually, enterSignedIn, WAIT_LIMIT } from './app_rig.mjs';

// The fake microphone: two seconds at 48 kHz, looped by Chromium, loud
// enough (about 0.3 root mean square) that every frame counts as speech.
const audioFolder = mkdtempSync(join(tmpdir(), 'tessaline-talk-'));
const VOICE = join(audioFolder, 'voice.wav');
{
  const rate = 48000;
  const n = rate * 2;
  const data = Buffer.alloc(44 + n * 2);
  data.write('RIFF', 0);
  data.writeUInt32LE(36 + n * 2, 4);
  data.write('WAVEfmt ', 8);
  data.writeUInt32LE(16, 16);
  data.writeUInt16LE(1, 20); // PCM
  data.writeUInt16LE(1, 22); // mono
  data.writeUInt32LE(rate, 24);
  data.writeUInt32LE(rate * 2, 28);
  data.writeUInt16LE(2, 32);
  data.writeUInt16LE(16, 34);
  data.write('data', 36);
  data.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) {
    const t = i / rate;
    const envelope = 0.45 + 0.1 * Math.sin(2 * Math.PI * 3 * t);
    const s = envelope * (0.6 * Math.sin(2 * Math.PI * 180 * t) + 0.3 * Math.sin(2 * Math.PI * 360 * t) +
      0.1 * Math.sin(2 * Math.PI * 720 * t));
    data.writeInt16LE(Math.round(s * 32767), 44 + i * 2);
  }
  writeFileSync(VOICE, data);
}

const e2e = appAndBrowser('node talk_world.test.mjs APP WORLD', {
  kept: true,
  browserArgs: [
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
    `--use-file-for-fake-audio-capture=${VOICE}`,
    '--autoplay-policy=no-user-gesture-required',
    // The echo canceller's path joins two peer connections of one page on
    // this computer's own addresses.
    '--disable-features=WebRtcHideLocalIpsWithMdns',
  ],
});
let rig;
let browser;
let context;
let laptop;
before(async () => {
  ({ rig, browser } = await e2e.ready);
  context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.grantPermissions(['microphone']);
  const page = await context.newPage();
  await enterSignedIn(rig, page);
  await page.close();
  laptop = (await rig.control('/world')).machines.find((m) => m.name === 'laptop').id;
});
after(async () => {
  await context?.close();
  rmSync(audioFolder, { recursive: true, force: true });
});

// ---- the machine's side ----------------------------------------------------

// A frame to the tab on the newest talk socket; a socket that has just
// opened may not take frames yet, so the push is asked again until one does.
const push = (frame) =>
  eventually('a talk socket taking the frame', WAIT_LIMIT, async () => {
    const answer = await rig.control('/machines/laptop/talk/push', frame);
    return answer.pushed ? answer : null;
  });
const say = async (message) => assert.deepEqual(await push({ text: JSON.stringify(message) }), { pushed: true });
// The laptop's talk sockets: open and opened, the frames received in all,
// and those received since `mark` (a count of frames).
const heardSince = (mark) => rig.control(`/machines/laptop/talk?since=${mark}`);
const heard = async () => {
  const seen = await heardSince(1e9);
  return { ...seen, received: undefined };
};
const texts = (seen) => seen.received.filter((f) => f.kind === 'text').map((f) => JSON.parse(f.text));
const binaries = (seen) => seen.received.filter((f) => f.kind === 'binary');

// `ms` of speech at 24 kHz: 16-bit little-endian samples as hex, pushed in
// pieces the control endpoint takes.
async function speak(ms) {
  const n = Math.round((24000 * ms) / 1000);
  const bytes = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) bytes.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 220 * i) / 24000)), i * 2);
  for (let at = 0; at < bytes.length; at += 24000) {
    assert.deepEqual(await push({ binary_hex: bytes.subarray(at, at + 24000).toString('hex') }), { pushed: true });
  }
}

const VOICES = [
  { key: 'ava', name: 'Ava', about: 'warm', provider: 'Local', available: true, slower: false },
  { key: 'max', name: 'Max', about: 'clear', provider: 'Cloud', available: true, slower: true },
  { key: 'kit', name: 'Kit', about: 'bright', provider: 'Cloud', available: false, slower: false },
];

// ---- the page's side ---------------------------------------------------------

const probe = (page) => page.evaluate(() => window.morvaneTalkProbe());

// The acquire of the microphone's server layer: no route of this system
// answers it, and the lease goes on within the browser.
const micServer = (url) => new URL(url).pathname === '/api/mic/acquire';

function problems(log, { allowSocketRefusal = false } = {}) {
  return {
    responses: log.responses.filter(
      (r) => (r.status >= 400 || r.status === 0) && !micServer(r.url) && !/\/(_watch|events\/stream)$/.test(new URL(r.url).pathname),
    ),
    errors: log.errors,
    console: log.console.filter(
      (m) =>
        m.type === 'error' &&
        !(m.text.startsWith('Failed to load resource') && micServer(m.url)) &&
        !(allowSocketRefusal && /WebSocket connection to .* failed/.test(m.text)),
    ),
  };
}
const CLEAN = { responses: [], errors: [], console: [] };

// Opens the laptop's running session and Talk on it, with the machine's
// `ready` said; answers the page and its log.
async function openTalk({ ready = { type: 'ready', sample_rate: 24000, barge_in: true, voices: VOICES, current_voice: 'max' } } = {}) {
  const page = await context.newPage();
  const log = record(page);
  const { opened, total: mark } = await heard();
  // A platform slow to answer the app's first check (a busy machine at the
  // world's start) has the app serve its remembered pages for 15 s, which
  // answer 503 until the machines were read once; the page then asks again,
  // and so does the test.
  let answer;
  let asked = 0;
  await eventually('the chat page', WAIT_LIMIT, async () => {
    answer = await page.goto(`${rig.base}${chatPath(laptop, 'api-client')}`);
    asked += 1;
    return answer.status() !== 503;
  });
  assert.equal(answer.status(), 200);
  if (asked > 1) {
    // What the refused loads left in the log is not this test's to judge.
    for (const kept of [log.responses, log.errors, log.console]) kept.length = 0;
  }
  await page.waitForFunction(() => typeof window.morvaneTalkProbe === 'function' && window.morvaneTalkProbe() !== null);
  await page.click('#talk-open');
  await page.waitForFunction(() => window.morvaneTalkProbe().socket === 'open', null, { timeout: WAIT_LIMIT });
  await eventually('the talk socket on the machine', WAIT_LIMIT, async () => {
    const seen = await heard();
    return seen.opened > opened && seen.open >= 1;
  });
  if (ready) await say(ready);
  return { page, log, mark };
}

async function closeTalk(page) {
  await page.click('#talk-close');
  await page.waitForFunction(() => document.getElementById('talk-panel').hidden);
  await eventually('the talk socket closed', WAIT_LIMIT, async () => (await heard()).open === 0);
}

async function shot(page, name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `talk-world-${name}.png`), animations: 'disabled' });
}

test('Talk streams 640-byte frames at 16 kHz, fills the voice menu from ready, and lets go when closed', async () => {
  const { page, log, mark } = await openTalk();
  const before = binaries(await heardSince(mark)).length;
  // A second of the capture context's own time.
  await page.waitForFunction(() => window.morvaneTalkProbe().captured >= 1, null, { timeout: WAIT_LIMIT });
  const p = await probe(page);
  const rate = (p.sent - 1) / p.captured;
  assert.ok(rate > 45 && rate < 55, `${p.sent} frames in ${p.captured} s`);
  assert.deepEqual(p.tracks, ['live']);
  const seen = await heardSince(mark);
  const frames = binaries(seen).slice(before);
  assert.ok(frames.length >= 10, `${frames.length} frames`);
  assert.ok(frames.every((f) => f.size === 640), JSON.stringify(frames.filter((f) => f.size !== 640).slice(0, 3)));
  assert.ok(frames.filter((f) => f.peak > 0).length > frames.length / 2, 'the microphone is heard');
  // The first ready is answered with the echo canceller's state.
  const aec = texts(seen).filter((m) => m.type === 'aec');
  assert.equal(aec.length, 1);
  assert.equal(aec[0].active, p.aec === 'on');

  // The voice menu: every voice, the one not set up disabled and marked.
  await page.waitForSelector('#talk-voice-row:not([hidden])');
  const menu = await page.evaluate(() => ({
    options: [...document.querySelectorAll('#talk-voice option')].map((o) => [o.value, o.textContent, o.disabled]),
    chosen: document.getElementById('talk-voice').value,
    hint: document.getElementById('talk-voice-hint').textContent,
    state: document.getElementById('talk-state').textContent,
  }));
  assert.deepEqual(menu, {
    options: [
      ['ava', 'Ava · warm (Local)', false],
      ['max', 'Max · clear (Cloud)', false],
      ['kit', 'Kit · bright (Cloud) — not set up', true],
    ],
    chosen: 'max',
    hint: 'Starts about half a second later.',
    state: 'Connecting',
  });
  await say({ type: 'state', state: 'listening' });
  await say({ type: 'transcript', text: 'hello there', final: false });
  await page.waitForFunction(() => document.getElementById('talk-live').textContent === 'hello there');
  await page.waitForFunction(() => document.getElementById('talk-state').textContent === 'Listening');
  await shot(page, 'listening');

  // Typed: the test hook's turn reaches the machine as said.
  assert.equal(await page.evaluate(() => window.morvaneTalkSay('run the tests')), true);
  await eventually('the typed turn', WAIT_LIMIT, async () =>
    texts(await heardSince(mark)).some((m) => m.type === 'say' && m.text === 'run the tests'));

  await closeTalk(page);
  const after = await probe(page);
  assert.equal(after.socket, 'none');
  assert.equal(await page.locator('#composer-input').isVisible(), true);
  assert.deepEqual(problems(log), CLEAN);
  await page.close();
});

test('speaking over the reply ducks it after 120 ms of speech; the machine decides the rest', async () => {
  const { page, log, mark } = await openTalk();
  await page.waitForFunction(() => window.morvaneTalkProbe().aec !== null);
  const aecOn = (await probe(page)).aec === 'on';
  await page.evaluate(() => {
    window.duckLog = [];
    const panel = document.getElementById('talk-panel');
    new MutationObserver(() => {
      const now = panel.hasAttribute('data-ducked') ? 'duck' : 'unduck';
      if (window.duckLog[window.duckLog.length - 1] !== now) window.duckLog.push(now);
    }).observe(panel, { attributes: true, attributeFilter: ['data-ducked'] });
  });
  await say({ type: 'audio_begin', utterance: 'u1' });
  await speak(1000);
  if (!aecOn) {
    // Without the echo canceller's path the reply plays directly, the
    // microphone is muted while it plays and nothing ducks.
    await page.waitForFunction(() => window.morvaneTalkProbe().muted === true);
    assert.equal(await page.evaluate(() => document.getElementById('talk-panel').hasAttribute('data-ducked')), false);
  } else {
    // The fake microphone is loud: six frames of speech pause the reply at
    // once, and with no word from the machine it goes on after 1.5 s (and
    // the person, still speaking, pauses it again).
    await page.waitForFunction(() => window.duckLog.length >= 2, null, { timeout: WAIT_LIMIT });
    assert.deepEqual(await page.evaluate(() => window.duckLog.slice(0, 2)), ['duck', 'unduck']);
    // The machine's own duck holds until its unduck.
    await say({ type: 'duck' });
    await page.waitForFunction(() => document.getElementById('talk-panel').hasAttribute('data-ducked'));
    const held = (await probe(page)).unducks;
    await say({ type: 'transcript', text: 'still ducked' });
    await page.waitForFunction(() => document.getElementById('talk-live').textContent === 'still ducked');
    assert.equal((await probe(page)).unducks, held, 'no timer lifts the machine\'s duck');
    await say({ type: 'unduck' });
    await page.waitForFunction((n) => window.morvaneTalkProbe().unducks > n, held);
    // A barge-in from the machine ends playback on the page, silently.
    const sent = texts(await heardSince(mark)).length;
    await say({ type: 'barge_in' });
    await page.waitForFunction(() => document.getElementById('talk-panel').hasAttribute('data-barged'));
    const p = await probe(page);
    assert.equal(p.playing, false);
    assert.equal(p.barrier, null);
    assert.ok(texts(await heardSince(mark)).slice(sent).every((m) => m.type === 'speech_activity'));
  }
  // Speech is reported, and at most every 250 ms while it goes on.
  const reports = texts(await heardSince(mark)).filter((m) => m.type === 'speech_activity');
  assert.ok(reports.some((m) => m.speaking === true));
  await closeTalk(page);
  assert.deepEqual(problems(log), CLEAN);
  await page.close();
});

test('after Stop nothing plays until the audio_reset that names its id', async () => {
  const { page, log, mark } = await openTalk({ ready: { type: 'ready', barge_in: false, voices: [] } });
  await say({ type: 'state', state: 'speaking' });
  await say({ type: 'audio_begin', utterance: 'u2' });
  await speak(1500);
  await page.waitForFunction(() => window.morvaneTalkProbe().playing);
  await page.click('#talk-stop');
  await eventually('the stop', WAIT_LIMIT, async () => texts(await heardSince(mark)).some((m) => m.type === 'stop' && m.id === 1));
  let p = await probe(page);
  assert.equal(p.barrier, 1);
  assert.equal(p.playing, false);
  assert.equal(p.muted, false);

  // A new utterance behind the barrier stays silent, and so does a reset
  // for another stop.
  await say({ type: 'audio_begin', utterance: 'u3' });
  await speak(250);
  await say({ type: 'audio_reset', stop: 7 });
  await say({ type: 'audio_begin', utterance: 'u4' });
  await speak(250);
  await say({ type: 'transcript', text: 'after the wrong reset' });
  await page.waitForFunction(() => document.getElementById('talk-live').textContent === 'after the wrong reset');
  p = await probe(page);
  assert.equal(p.barrier, 1);
  assert.equal(p.playing, false);

  // The matching reset lifts it: the next utterance plays and, once done,
  // is reported.
  await say({ type: 'audio_reset', stop: 1 });
  await say({ type: 'audio_begin', utterance: 'u5' });
  await speak(250);
  await say({ type: 'audio_end', utterance: 'u5' });
  await page.waitForFunction(() => window.morvaneTalkProbe().barrier === null);
  await eventually('the utterance played', WAIT_LIMIT, async () => {
    const m = texts(await heardSince(mark));
    return m.some((x) => x.type === 'clip_done' && x.utterance === 'u5') &&
      m.some((x) => x.type === 'playback_done' && x.utterance === 'u5');
  });
  const done = texts(await heardSince(mark)).filter((m) => m.type === 'clip_done').map((m) => m.utterance);
  assert.deepEqual(done, ['u5']);
  await closeTalk(page);
  assert.deepEqual(problems(log), CLEAN);
  await page.close();
});

test('held words ask before closing, the microphone then sends silence, and words not sent go back into the box', async () => {
  const { page, log, mark } = await openTalk();
  await page.evaluate(() => {
    document.getElementById('composer-input').value = 'my draft';
  });
  await say({ type: 'think_mode', on: true, silence_ms: 8000 });
  await say({ type: 'state', state: 'listening' });
  await say({ type: 'think', held: 'check the build', state: 'gathering', send_in_ms: 6000 });
  await page.waitForFunction(() => /^Holding: “check the build” — sends in \d s, or say “over”\.$/.test(
    document.getElementById('talk-held-text').textContent));
  assert.equal(await page.getAttribute('#talk-think', 'aria-pressed'), 'true');

  // Closing with held words asks first; the frames go silent meanwhile.
  await page.click('#talk-close');
  await page.waitForSelector('#talk-closeask:not([hidden])');
  assert.equal(await page.textContent('#talk-state'), 'Paused while you decide');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'talk-ask-send');
  await eventually('the pause', WAIT_LIMIT, async () => texts(await heardSince(mark)).some((m) => m.type === 'think_pause'));
  const quiet = (await heard()).total;
  await eventually('silent frames', WAIT_LIMIT, async () => binaries(await heardSince(quiet)).length >= 5);
  const silent = binaries(await heardSince(quiet));
  assert.ok(silent.every((f) => f.size === 640 && f.peak === 0), JSON.stringify(silent.slice(0, 3)));
  await shot(page, 'close-question');

  // Escape keeps talking.
  await page.keyboard.press('Escape');
  await page.waitForSelector('#talk-closeask', { state: 'hidden' });
  await eventually('the resume', WAIT_LIMIT, async () => texts(await heardSince(mark)).some((m) => m.type === 'think_resume'));

  // The machine could not send what was said: it comes back into the box,
  // after the draft.
  await say({ type: 'unsent', text: 'and run the linter' });
  await page.waitForFunction(() => document.getElementById('composer-input').value === 'my draft\n\nand run the linter');
  assert.equal(
    await page.textContent('#talk-note'),
    'That wasn’t sent. What you said is in the message box: press Type to see it.',
  );
  await say({ type: 'held_dropped', text: 'check the build', message: '' });
  await page.waitForFunction(() => document.getElementById('composer-input').value.endsWith('\n\ncheck the build'));
  assert.equal(
    await page.textContent('#talk-note'),
    'Talk closed. Your held words are in the message box: press Type to see them.',
  );

  // Held words that go on their own while the question is open settle it.
  await page.click('#talk-close');
  await page.waitForSelector('#talk-closeask:not([hidden])');
  await say({ type: 'think', held: '', state: 'gathering' });
  await page.waitForFunction(() => document.getElementById('talk-ask-text').textContent === 'Your words were already sent.');
  assert.equal(await page.isVisible('#talk-ask-discard'), false);
  assert.equal(await page.textContent('#talk-ask-send'), 'Close');
  await page.click('#talk-ask-send');
  await page.waitForFunction(() => document.getElementById('talk-panel').hidden);
  await eventually('the talk socket closed', WAIT_LIMIT, async () => (await heard()).open === 0);
  assert.deepEqual(problems(log), CLEAN);
  await page.close();
});

test('a machine error then a close of 4000 or more keeps the problem; a refused opening reads as 1006', async () => {
  const { page, log, mark } = await openTalk();
  await say({ type: 'error', message: 'This session is already talking elsewhere.', code: 'talk_busy', details: 'one Talk per session' });
  await page.waitForSelector('#talk-error:not([hidden])');
  assert.deepEqual(await push({ close: 4009, reason: 'busy' }), { pushed: true });
  await page.waitForFunction(() => window.morvaneTalkProbe().socket === 'none');
  await page.waitForSelector('#talk-retry:not([hidden])');
  const kept = await page.evaluate(() => ({
    human: document.getElementById('talk-error-human').textContent,
    detail: document.getElementById('talk-error-detail').textContent,
  }));
  assert.deepEqual(kept, {
    human: 'This session is already talking elsewhere.',
    detail:
      'talk_busy: one Talk per session\n' +
      'socket closed, code 4009: busy. A refused sign-in shows as code 1006 before the socket opens.',
  });
  assert.deepEqual((await probe(page)).tracks, [], 'the microphone is let go');
  await shot(page, 'error');
  assert.deepEqual(problems(log), CLEAN);

  // A channel the relay refuses before the upgrade (longer than any
  // channel may be): the socket never opens.
  await page.evaluate(() => {
    document.getElementById('talk-panel').setAttribute('data-channel', 'x'.repeat(201));
    window.morvaneTalkMount();
  });
  await page.click('#talk-retry');
  await page.waitForFunction(() => document.getElementById('talk-error-human').textContent === 'Talk was disconnected.', null, {
    timeout: WAIT_LIMIT,
  });
  assert.equal(
    await page.textContent('#talk-error-detail'),
    'socket closed, code 1006. A refused sign-in shows as code 1006 before the socket opens.',
  );
  const refused = problems(log, { allowSocketRefusal: true });
  // The refused upgrade is the one failed request.
  assert.deepEqual(refused.errors, []);
  assert.deepEqual(refused.console, []);
  await page.close();
});

test('another tab taking the microphone pauses Talk with its name; Take it back reopens', async () => {
  const { page: first, log } = await openTalk();
  const second = await context.newPage();
  await second.goto(`${rig.base}${chatPath(laptop, 'try-codex')}`);
  await second.waitForFunction(() => typeof window.morvaneTalkProbe === 'function');
  await second.click('#talk-open');
  await first.waitForFunction(() => document.getElementById('talk-panel').getAttribute('data-state') === 'paused', null, {
    timeout: WAIT_LIMIT,
  });
  const paused = await first.evaluate(() => ({
    reason: document.getElementById('talk-panel').getAttribute('data-paused'),
    line: document.getElementById('talk-paused-text').textContent,
    button: document.getElementById('talk-takeback').textContent,
    tracks: window.morvaneTalkProbe().tracks,
  }));
  assert.deepEqual(paused, {
    reason: 'taken',
    line: 'Tessaline · try-codex took the microphone.',
    button: 'Take it back',
    tracks: [],
  });
  await shot(first, 'paused');
  await first.click('#talk-takeback');
  await second.waitForFunction(() => document.getElementById('talk-panel').getAttribute('data-state') === 'paused', null, {
    timeout: WAIT_LIMIT,
  });
  assert.equal(await second.textContent('#talk-paused-text'), 'Tessaline · api-client took the microphone.');
  await first.waitForFunction(() => window.morvaneTalkProbe().socket === 'open', null, { timeout: WAIT_LIMIT });
  await closeTalk(first);
  await second.close();
  assert.deepEqual(problems(log), CLEAN);
  await first.close();
});
