// Which panes the page on screen takes, and the pages that load whole
// (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { fits, heavyScript } from './fit.mjs';
import { pn } from './state.mjs';

test('the table of panes and pages', () => {
  // shell of the pane, page on screen, wide window, takes
  const cases = [
    ['page', 'session', false, true],
    ['page', 'list', false, true],
    ['page', 'plain', false, true],
    ['page', null, false, false],
    ['list', 'session', false, true],
    ['list', 'list', false, true],
    ['list', 'plain', false, false],
    ['session', 'session', false, true],
    ['session', 'list', true, true],
    ['session', 'list', false, false],
    ['session', 'plain', true, false],
  ];
  for (const [shell, type, wide, want] of cases) {
    pn.wide = { matches: wide };
    assert.equal(fits(shell, type), want, `${shell} on ${type}${wide ? ', wide' : ''}`);
  }
  pn.wide = null;
  assert.equal(fits('session', 'list'), false, 'no media queries');
});

test('the pages that load whole, by their scripts', () => {
  const cases = [
    ['/ui/static/islands/flow-editor.js', true],
    ['/ui/static/islands/voice.js?v=abc', true],
    ['/ui/static/islands/monaco-prompt.js#x', true],
    ['/ui/static/islands/voice.jsx', false],
    ['/ui/static/islands/voice-note.js', false],
    ['/ui/static/voice.js', false],
    ['', false],
    [null, false],
  ];
  for (const [src, want] of cases) assert.equal(heavyScript(src), want, String(src));
});
