// The order a pane's scripts run in, and those that run each time
// (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { eachTime, runOrder } from './files.mjs';

test('plain scripts first, then deferred ones, each in the pane\'s order', () => {
  const s = (src, defer) => ({ src, defer });
  const got = runOrder([s('a', true), s('b', false), s('c', true), s('d', false)]).map((f) => f.src);
  assert.deepEqual(got, ['b', 'd', 'a', 'c']);
  assert.deepEqual(runOrder([]), []);
});

test('the scripts that set up what they find run with every pane', () => {
  const cases = [
    ['/ui/static/islands/part-load.js', true],
    ['/ui/static/islands/subagents-refresh.js', true],
    ['/ui/static/islands/pane-nav.js', false],
    ['/ui/static/islands/part-load.js.map', false],
    ['/ui/static/part-load.js', false],
  ];
  for (const [path, want] of cases) assert.equal(eachTime(path), want, path);
});
