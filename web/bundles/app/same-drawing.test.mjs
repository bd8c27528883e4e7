// Which stream events redraw a head pill as it stands (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { drawsTheSame, REDRAWN } from './same-drawing.mjs';

const PILL = '<span class="status-pill status-pill--busy" title="Status: busy"><span class="status-pill__dot">●</span></span>';
const IDLE = '<span class="status-pill status-pill--idle" title="Status: idle"><span class="status-pill__dot">●</span></span>';

test('a swap that would draw what the target holds', () => {
  const cases = [
    ['innerHTML, the same markup', 'innerHTML', PILL, PILL, `<div id="status-pill">${PILL}</div>`, true],
    ['innerHTML, another status', 'innerHTML', IDLE, PILL, `<div id="status-pill">${PILL}</div>`, false],
    ['innerHTML with a settle time', 'innerHTML settle:0ms', PILL, PILL, '', true],
    ['innerHTML, another class on an element', 'innerHTML', PILL, PILL.replace('status-pill__dot', 'status-pill__dot htmx-added'), '', false],
    ['outerHTML, the same element', 'outerHTML', '<b id="a">x</b>', 'x', '<b id="a">x</b>', true],
    ['outerHTML, its inside only', 'outerHTML', 'x', 'x', '<b id="a">x</b>', false],
    ['appended rows always draw', 'beforeend', PILL, PILL, PILL, false],
    ['no swap named (the extension appends nothing here)', null, PILL, PILL, PILL, false],
    ['no data', 'innerHTML', undefined, '', '', false],
    ['an empty drawing of an empty target', 'innerHTML', '', '', '<div></div>', true],
  ];
  for (const [name, swap, data, inner, outer, want] of cases) assert.equal(drawsTheSame(swap, data, inner, outer), want, name);
});

test('only the head pills are kept', () => {
  assert.deepEqual(Object.keys(REDRAWN).sort(), ['status_dot_update', 'status_update']);
});
