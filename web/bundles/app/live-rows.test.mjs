// Which live rows the page appends itself and which it leaves to htmx's
// swap (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { appendSwap, needsHtmx } from './live-rows.mjs';

test("the landing's swap: only an append, with its settle time", () => {
  const cases = [
    ['beforeend settle:1ms', { settle: 1 }],
    ['  beforeend   settle:0ms ', { settle: 0 }],
    ['beforeend settle:2s', { settle: 2000 }],
    ['beforeend settle:5', { settle: 5 }],
    ['beforeend', { settle: 20 }],
    ['innerHTML', null],
    ['afterbegin settle:1ms', null],
    ['beforeend scroll:bottom', null],
    ['beforeend settle:1ms show:top', null],
    ['beforeend transition:true', null],
    ['', null],
    [null, null],
  ];
  for (const [spec, want] of cases) assert.deepEqual(appendSwap(spec, 20), want, String(spec));
});

test("what only htmx's swap does", () => {
  const row = '<li class="event event--assistant" data-seq="3"><p>words</p></li>';
  const cases = [
    ['a plain row', row, false, false],
    ['two rows', `${row}\n${row}`, false, false],
    ['a part out of band', `${row}<span id="cost-pill" hx-swap-oob="true">2</span>`, false, true],
    ['a part out of band by data-', `${row}<span id="x" data-hx-swap-oob="true">2</span>`, false, true],
    ['a kept piece', '<li><video id="v" hx-preserve></video></li>', false, true],
    ['a title', '<title>New</title><li></li>', false, true],
    ['a script while htmx drops them', `<li><script>alert(1)</script></li>`, false, false],
    ['a script while htmx runs them', `<li><SCRIPT>alert(1)</SCRIPT></li>`, true, true],
    ['words about a script in a row', '<li><code>&lt;script&gt;</code></li>', true, false],
  ];
  for (const [what, data, scriptsRun, want] of cases) assert.equal(needsHtmx(data, scriptsRun), want, what);
});
