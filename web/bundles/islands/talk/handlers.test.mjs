// The machine's messages as Talk reads them (node --test, on a stand-in
// Talk that records what it is asked to do).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { HANDLERS } from './handlers.mjs';
import { install } from './lane.mjs';

// A Talk with the lane's own reading, whose other methods are recorded.
function standIn(fields = {}) {
  const calls = [];
  const own = {};
  install(own);
  const base = {
    calls,
    el: { latency: { textContent: '' }, live: null, said: null, held: null },
    panel: { attrs: {}, setAttribute(k, v) { this.attrs[k] = v; } },
    heldWords: '',
    asking: false,
    settled: false,
    ...fields,
  };
  return new Proxy(base, {
    get(target, name) {
      if (name in target) return target[name];
      if (name === 'onText') return own.onText;
      return (...args) => calls.push([name, ...args]);
    },
    set(target, name, value) {
      target[name] = value;
      return true;
    },
  });
}

test('messages that are not JSON objects with a known type are let be', () => {
  const inherited = ['toString', 'constructor', '__proto__', 'hasOwnProperty'].map((type) => `{"type":"${type}"}`);
  for (const text of ['not json', '7', 'null', '{"no":"type"}', '{"type":5}', '{"type":"nothing_known"}', ...inherited]) {
    const t = standIn();
    assert.doesNotThrow(() => t.onText({}, text), text);
    assert.deepEqual(t.calls, [], text);
  }
});

test('ready: the reply\'s rate, barge-in, and the echo canceller said once', () => {
  const cases = [
    [{ sample_rate: 16000, barge_in: true }, 16000, true],
    [{ sample_rate: 'x' }, 24000, false],
    [{ sample_rate: -1, barge_in: 'yes' }, 24000, false],
    [{}, 24000, false],
  ];
  for (const [m, rate, barge] of cases) {
    const t = standIn();
    const a = { aec: true };
    t.onText(a, JSON.stringify({ type: 'ready', ...m }));
    assert.equal(a.rate, rate, JSON.stringify(m));
    assert.equal(a.barge, barge, JSON.stringify(m));
    assert.deepEqual(t.calls[0], ['send', { type: 'aec', active: true }]);
    t.onText(a, JSON.stringify({ type: 'ready', sample_rate: 8000 }));
    assert.equal(a.rate, rate, 'a second ready changes nothing');
  }
});

test('thinking out loud says how long the quiet is', () => {
  const cases = [
    [{ on: true, silence_ms: 2500 }, 'I answer after 3 seconds of quiet, or when you say \'over\'.'],
    [{ on: true, silence_ms: 200 }, 'I answer after 1 seconds of quiet, or when you say \'over\'.'],
    [{ on: true }, 'I answer after 10 seconds of quiet, or when you say \'over\'.'],
    [{ on: 'true' }, ''],
    [{ on: false }, ''],
  ];
  for (const [m, note] of cases) {
    const t = standIn();
    HANDLERS.think_mode.call(t, {}, m);
    assert.deepEqual(t.calls, [['note', note]], JSON.stringify(m));
    assert.equal(t.panel.attrs['data-think'], m.on === true ? 'on' : 'off');
  }
});

test('the latency line', () => {
  const t = standIn();
  HANDLERS.latency.call(t, {}, { kind: 'reply', first_audio_ms: 1234 });
  assert.equal(t.el.latency.textContent, 'Reply after 1.2 s');
  HANDLERS.latency.call(t, {}, { first_audio_ms: 1860 });
  assert.equal(t.el.latency.textContent, 'First sound after 1.9 s');
});

test('held words while the close question is open: gone means settled, back means asked again', () => {
  const t = standIn({ asking: true, heldWords: 'fix it' });
  HANDLERS.think.call(t, {}, { held: '', state: 'due' });
  assert.equal(t.settled, true);
  assert.deepEqual(t.calls[0], ['askChoices', false]);
  HANDLERS.think.call(t, {}, { held: 'fix it', state: 'gathering' });
  assert.equal(t.settled, false);
  assert.deepEqual(t.calls[2], ['askChoices', true]);
  const off = standIn({ asking: false, heldWords: 'fix it' });
  HANDLERS.think.call(off, {}, { held: '', state: 'due' });
  assert.equal(off.settled, false, 'no question open');
});

test('a reply that starts while sound is held back at a barrier stays silent', () => {
  const t = standIn();
  const a = { barrier: 3, out: null };
  HANDLERS.audio_begin.call(t, a, { utterance: 4 });
  assert.equal(a.playing, false);
  assert.equal(a.speaking, undefined);
  const b = { barrier: null, out: { gain: { value: 0 } } };
  HANDLERS.audio_begin.call(t, b, { utterance: 5 });
  assert.equal(b.playing, true);
  assert.equal(b.speaking, true);
  assert.equal(b.out.gain.value, 1);
  assert.deepEqual(t.calls, [['updateMute', b]]);
  const c = { barrier: 3 };
  HANDLERS.audio_reset.call(t, c, { stop: 3 });
  assert.equal(c.barrier, null, 'the reset of its stop lifts the barrier');
});
