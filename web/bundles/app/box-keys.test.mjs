// The message box's keys: the Enter rules in each mode and the keys that
// put the cursor in the box (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { enterAction, focusKey, modeOf } from './box-keys.mjs';

const K = (mods = '') => ({
  shiftKey: mods.includes('shift'),
  altKey: mods.includes('alt'),
  ctrlKey: mods.includes('ctrl'),
  metaKey: mods.includes('meta'),
});

test('the Enter-key choice is one of three modes', () => {
  assert.deepEqual(['enter', 'mod', 'alt', '', null, 'MOD', 'shift'].map(modeOf), [
    'enter', 'mod', 'alt', 'enter', 'enter', 'enter', 'enter',
  ]);
});

test('what Enter does, by mode and keys held', () => {
  for (const [mode, mods, want] of [
    ['enter', '', 'send'],
    ['enter', 'shift', 'own'],
    ['enter', 'alt', 'own'],
    ['enter', 'ctrl', 'send'],
    ['enter', 'meta', 'send'],
    ['enter', 'ctrl shift', 'send'],
    ['mod', '', 'own'],
    ['mod', 'shift', 'own'],
    ['mod', 'alt', 'own'],
    ['mod', 'meta', 'send'],
    ['mod', 'ctrl', 'send'],
    ['alt', '', 'send'],
    ['alt', 'shift', 'own'],
    ['alt', 'alt', 'newline'],
    ['alt', 'alt shift', 'newline'],
    ['alt', 'ctrl alt', 'send'],
  ]) {
    assert.equal(enterAction(mode, K(mods), false, false), want, `${mode} [${mods}]`);
  }
});

test('a touch screen keeps Return a new line; a blank box sends only with Cmd/Ctrl', () => {
  for (const [mode, mods, touch, blank, want] of [
    ['enter', '', true, false, 'own'],
    ['alt', 'alt', true, false, 'own'],
    ['enter', 'meta', true, false, 'send'],
    ['enter', '', false, true, 'blank'],
    ['alt', '', false, true, 'blank'],
    ['enter', 'ctrl', false, true, 'send'],
    ['mod', 'meta', true, true, 'send'],
    ['enter', 'shift', false, true, 'own'],
  ]) {
    assert.equal(enterAction(mode, K(mods), touch, blank), want, `${mode} [${mods}] touch=${touch} blank=${blank}`);
  }
});

test('Escape alone and Cmd/Ctrl+. go to the message box', () => {
  for (const [key, mods, want] of [
    ['Escape', '', 'escape'],
    ['Escape', 'shift', null],
    ['Escape', 'ctrl', null],
    ['.', 'meta', 'dot'],
    ['.', 'ctrl', 'dot'],
    ['.', '', null],
    ['.', 'ctrl shift', null],
    ['.', 'meta alt', null],
    ['Enter', 'meta', null],
  ]) {
    assert.equal(focusKey(key, K(mods)), want, `${key} [${mods}]`);
  }
});
