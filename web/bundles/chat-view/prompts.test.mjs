// The line over the turns as turns arrive, and a prompt's shown words
// (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { shownPrompt, windowNote } from './prompts.mjs';

test('the window line follows a new turn only while it ends at the newest', () => {
  const cases = [
    ['grows', 'Showing turns 1\u201320 of 20', 21, 'Showing turns 1\u201321 of 21'],
    ['keeps its start', 'Showing turns 5\u201320 of 20', 22, 'Showing turns 5\u201322 of 22'],
    ['trimmed', '  Showing turns 1\u20132 of 2\n', 3, 'Showing turns 1\u20133 of 3'],
    ['starts at one at least', 'Showing turns 0\u20133 of 3', 4, 'Showing turns 1\u20134 of 4'],
    ['an older window stays', 'Showing turns 1\u201310 of 20', 21, null],
    ['no new turn', 'Showing turns 1\u201320 of 20', 20, null],
    ['fewer than shown', 'Showing turns 1\u201320 of 20', 19, null],
    ['a hyphen is not the line', 'Showing turns 1-20 of 20', 21, null],
    ['another line', 'All turns', 3, null],
    ['no line', null, 3, null],
  ];
  for (const [name, text, total, want] of cases) assert.equal(windowNote(text, total), want, name);
});

test('a prompt shows without the voice marker it starts with', () => {
  const markers = ['[voice]', '[voice, replacing]'];
  const cases = [
    ['plain', '  Fix it  ', markers, 'Fix it'],
    ['marker', '[voice] Fix it', markers, 'Fix it'],
    ['the second marker', '[voice, replacing]  Fix it', markers, 'Fix it'],
    ['marker inside stays', 'Fix [voice] it', markers, 'Fix [voice] it'],
    ['only the first marker goes', '[voice] [voice] again', markers, '[voice] again'],
    ['no markers on the list', '[voice] Fix it', [null, null], '[voice] Fix it'],
    ['an empty marker is none', 'Fix it', ['', null], 'Fix it'],
  ];
  for (const [name, text, m, want] of cases) assert.equal(shownPrompt(text, m), want, name);
});
