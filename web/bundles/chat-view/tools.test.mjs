// Which rows go to the tool fold, its count line, and what of a reply's
// actions gives way to the row drawn again (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { givesWay, isToolRow, toolLine } from './tools.mjs';

const el = (classes, attrs = {}) => ({
  classList: { contains: (c) => classes.includes(c) },
  hasAttribute: (name) => name in attrs,
});

test('tool calls, results and decisions are tool rows', () => {
  const cases = [
    [['event', 'event--tool_use'], true],
    [['event', 'event--tool_result'], true],
    [['log-receipt', 'log-receipt--permission'], true],
    [['event', 'event--assistant'], false],
    [['event', 'event--result'], false],
    [['event', 'event--picture'], false],
  ];
  for (const [classes, want] of cases) assert.equal(isToolRow(el(classes)), want, classes.join(' '));
});

test('the fold counts its calls', () => {
  assert.deepEqual([0, 1, 2].map(toolLine), ['0 tool calls', '1 tool call', '2 tool calls']);
});

test('a note on the reply stays when the actions are drawn again; the rest gives way', () => {
  const cases = [
    ['the fork link', el(['xkr-message__action']), true],
    ['the copy control', el(['bubble-copy']), true],
    ['the copy control, marked a note control', el(['bubble-copy'], { 'data-reply-note-ui': '' }), true],
    ['the note button', el(['reply-note__button'], { 'data-reply-note-ui': '' }), false],
  ];
  for (const [name, control, want] of cases) assert.equal(givesWay(control), want, name);
});
