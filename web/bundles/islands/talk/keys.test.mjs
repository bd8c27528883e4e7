// The talk shortcut and Escape (node --test, on a stand-in Talk and page).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { onKeyDown } from './keys.mjs';

let embed = null;
globalThis.window = {};
globalThis.document = { documentElement: { getAttribute: () => embed } };

function standIn(fields = {}) {
  const calls = [];
  const t = { calls, panel: { hidden: true }, asking: false, settled: false, attempt: null, spaceDown: false, ...fields };
  for (const m of ['open', 'requestClose', 'close', 'keepTalking', 'stop']) t[m] = () => calls.push(m);
  return t;
}

function key(fields) {
  const e = { code: '', key: '', shiftKey: false, ctrlKey: false, metaKey: false, altKey: false, repeat: false, prevented: false, ...fields };
  e.preventDefault = () => (e.prevented = true);
  return e;
}
const SHORTCUT = { code: 'Space', key: ' ', shiftKey: true, ctrlKey: true };

test('the shortcut opens a closed panel and asks an open one to close, once a press', () => {
  const closed = standIn();
  onKeyDown.call(closed, key(SHORTCUT));
  assert.deepEqual(closed.calls, ['open']);
  const open = standIn({ panel: { hidden: false } });
  const e = key(SHORTCUT);
  onKeyDown.call(open, e);
  assert.deepEqual(open.calls, ['requestClose']);
  assert.equal(e.prevented, true);
  const held = standIn();
  onKeyDown.call(held, key({ ...SHORTCUT, repeat: true }));
  assert.deepEqual(held.calls, [], 'a key held down');
});

test('in the window the shortcut goes to the shell; in an embedded page it stays', () => {
  const sent = [];
  globalThis.window.MorvaneShellReceiver = { sendTalkKey: (e) => sent.push(e) };
  try {
    const t = standIn();
    onKeyDown.call(t, key(SHORTCUT));
    assert.deepEqual(t.calls, []);
    assert.equal(sent.length, 1);
    embed = '1';
    onKeyDown.call(t, key(SHORTCUT));
    assert.deepEqual(t.calls, ['open']);
  } finally {
    delete globalThis.window.MorvaneShellReceiver;
    embed = null;
  }
});

test('Escape: keeps talking or closes while asking, stops the reply while speaking, else nothing', () => {
  const cases = [
    ['asking', { panel: { hidden: false }, asking: true }, ['keepTalking'], true],
    ['asking, words already sent', { panel: { hidden: false }, asking: true, settled: true }, ['close'], true],
    ['speaking', { panel: { hidden: false }, attempt: { speaking: true } }, ['stop'], true],
    ['listening', { panel: { hidden: false }, attempt: { speaking: false } }, [], false],
    ['closed', { asking: true }, [], false],
  ];
  for (const [name, fields, calls, prevented] of cases) {
    const t = standIn(fields);
    const e = key({ key: 'Escape', code: 'Escape' });
    onKeyDown.call(t, e);
    assert.deepEqual(t.calls, calls, name);
    assert.equal(e.prevented, prevented, name);
  }
});

test('a Space held down is remembered, so that focus moves after its key-up', () => {
  const t = standIn();
  onKeyDown.call(t, key({ code: 'Space', key: ' ' }));
  assert.equal(t.spaceDown, true);
});
