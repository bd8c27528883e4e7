// Talk's small rules (node --test): the shortcut, a frame's level, the words
// for a microphone that failed and what it said, and text from a message.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { isTalkKey, levelOf, micProblem, str, technical } from './helpers.mjs';

globalThis.window = {};
afterEach(() => {
  delete globalThis.window.morvaneMacApp;
});

test('the talk shortcut is Ctrl or Cmd, Shift and Space, without Alt', () => {
  const key = (mods) => ({ code: 'Space', shiftKey: true, ctrlKey: false, metaKey: false, altKey: false, ...mods });
  const cases = [
    ['Ctrl+Shift+Space', key({ ctrlKey: true }), true],
    ['Cmd+Shift+Space', key({ metaKey: true }), true],
    ['Shift+Space', key({}), false],
    ['Ctrl+Space', key({ ctrlKey: true, shiftKey: false }), false],
    ['with Alt', key({ ctrlKey: true, altKey: true }), false],
    ['another key', key({ ctrlKey: true, code: 'KeyS' }), false],
  ];
  for (const [name, event, want] of cases) assert.equal(isTalkKey(event), want, name);
});

test('a frame\'s level is its root mean square, 16-bit little-endian', () => {
  const frame = (samples) => {
    const buffer = new ArrayBuffer(samples.length * 2);
    const view = new DataView(buffer);
    samples.forEach((s, i) => view.setInt16(i * 2, s, true));
    return buffer;
  };
  const cases = [
    ['silence', [0, 0, 0, 0], 0],
    ['empty', [], 0],
    ['full scale down', [-32768, -32768], 1],
    ['half', [16384, -16384, 16384, -16384], 0.5],
    ['one loud of four', [32767, 0, 0, 0], Math.sqrt((32767 / 32768) ** 2 / 4)],
  ];
  for (const [name, samples, want] of cases) assert.ok(Math.abs(levelOf(frame(samples)) - want) < 1e-9, name);
});

test('a microphone that failed is said as the person can act on it', () => {
  const cases = [
    ['Insecure', false, 'This page cannot use the microphone. Open Tessaline over https, then try again.'],
    ['NotFoundError', false, 'Talk could not find a microphone. Connect one, then try again.'],
    ['OverconstrainedError', false, 'Talk could not find a microphone. Connect one, then try again.'],
    ['NotReadableError', false, 'The microphone could not start. Another app may be using it: close that app, then try again.'],
    ['AbortError', true, 'The microphone could not start. Another app may be using it: close that app, then try again.'],
    ['NotAllowedError', false, 'Talk needs the microphone. Allow it for this site in your browser, then try again.'],
    ['NotAllowedError', true,
      'Tessaline needs microphone access. Turn on Tessaline in System Settings > Privacy & Security > Microphone, then try again.'],
  ];
  for (const [name, mac, want] of cases) {
    if (mac) globalThis.window.morvaneMacApp = true;
    else delete globalThis.window.morvaneMacApp;
    assert.equal(micProblem({ name }), want, `${name}${mac ? ' in the app' : ''}`);
  }
  delete globalThis.window.morvaneMacApp;
  assert.equal(micProblem(null), 'Talk needs the microphone. Allow it for this site in your browser, then try again.');
});

test('the technical line of a failure', () => {
  assert.equal(technical(null), '');
  assert.equal(technical({ name: 'NotAllowedError', message: 'Permission denied' }), 'NotAllowedError: Permission denied');
  assert.equal(technical({ message: 'x' }), 'Error: x');
  assert.equal(technical({ name: 'Insecure' }), 'navigator.mediaDevices is missing: the page is not a secure context.');
  globalThis.window.morvaneMacApp = true;
  assert.equal(
    technical({ name: 'Insecure' }),
    'navigator.mediaDevices is missing: the page is not a secure context. This build may lack the microphone usage description or entitlement.',
  );
});

test('text from a message', () => {
  const cases = [['a', 'a'], [3, '3'], [null, ''], [undefined, ''], [false, 'false'], [{ toString: () => 'o' }, 'o']];
  for (const [value, want] of cases) assert.equal(str(value), want, String(value));
});
