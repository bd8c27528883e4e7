// When the rest of a first-screen rail is asked (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { restLook } from './rest.mjs';

// Looks at the page at each [time, busy]; answers the time of the first
// look that found it ready, or null.
function readyAt(looks) {
  let quietSince = null;
  for (const [now, busy] of looks) {
    const seen = restLook(busy, quietSince, 0, now);
    quietSince = seen.quietSince;
    if (seen.ready) return now;
  }
  return null;
}

test('the rest waits for 300 ms without a request, 4 s at most', () => {
  const cases = [
    ['quiet from the start', [[0, false], [100, false], [200, false], [300, false]], 300],
    ['a request resets the quiet', [[0, false], [200, true], [300, false], [500, false], [600, false]], 600],
    ['busy throughout', [[0, true], [1000, true], [3900, true], [4000, true]], 4000],
    ['not yet', [[0, false], [299, false]], null],
  ];
  for (const [name, looks, want] of cases) assert.equal(readyAt(looks), want, name);
});
