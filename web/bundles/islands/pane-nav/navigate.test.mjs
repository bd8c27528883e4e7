// The clicks the navigation takes and its retry waits (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { nextRetry, plainClick } from './navigate.mjs';

test('only a plain click of the main button is taken', () => {
  const base = { defaultPrevented: false, button: 0, metaKey: false, ctrlKey: false, shiftKey: false, altKey: false };
  const cases = [
    ['plain', {}, true],
    ['taken already', { defaultPrevented: true }, false],
    ['middle button', { button: 1 }, false],
    ['with Ctrl', { ctrlKey: true }, false],
    ['with Meta', { metaKey: true }, false],
    ['with Shift', { shiftKey: true }, false],
    ['with Alt', { altKey: true }, false],
  ];
  for (const [name, change, want] of cases) assert.equal(plainClick({ ...base, ...change }), want, name);
});

test('a panel that retries asks again after 2 s, doubling to 30 s', () => {
  const waits = [2000];
  while (waits.length < 7) waits.push(nextRetry(waits[waits.length - 1]));
  assert.deepEqual(waits, [2000, 4000, 8000, 16000, 30000, 30000, 30000]);
});
