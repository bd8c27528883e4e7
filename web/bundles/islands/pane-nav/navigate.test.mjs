// The clicks the navigation takes and its retry waits (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { nextRetry, othersLink, plainClick } from './navigate.mjs';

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

test('the links the browser, htmx or another script follow are left to them', () => {
  // A link as far as the rule reads it: its target, attributes, the
  // selectors it matches and the boosted region it is in.
  const link = ({ target = '', attrs = [], htmx = false, boosted = false } = {}) => ({
    target,
    hasAttribute: (a) => attrs.includes(a),
    matches: () => htmx,
    closest: () => (boosted ? {} : null),
  });
  const cases = [
    ['a plain link', link(), false],
    ['this tab', link({ target: '_self' }), false],
    ['a new tab', link({ target: '_blank' }), true],
    ['a named frame', link({ target: 'preview' }), true],
    ['a download', link({ attrs: ['download'] }), true],
    ['a pop-out', link({ attrs: ['data-popout'] }), true],
    ['a focus view', link({ attrs: ['data-focus-open'] }), true],
    ['kept out of the pane', link({ attrs: ['data-no-pane'] }), true],
    ['an htmx request', link({ htmx: true }), true],
    ['in a boosted region', link({ boosted: true }), true],
  ];
  for (const [name, l, want] of cases) assert.equal(othersLink(l), want, name);
});
