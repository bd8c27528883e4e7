// Which swaps answer the load-older link, and the late head's failure line
// (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { headFailure, isOlder } from './page_events.mjs';

test('the load-older swap is known by the request\'s own element', () => {
  const older = { id: 'load-older-btn' };
  const other = { id: 'chat-turns' };
  const cases = [
    ['the link asked', { requestConfig: { elt: older }, elt: other }, true],
    ['the link as the element', { elt: older }, true],
    ['another request into the list', { requestConfig: { elt: other }, elt: older }, false],
    ['another element', { elt: other }, false],
    ['no detail', undefined, false],
    ['no element', {}, false],
  ];
  for (const [name, detail, want] of cases) assert.equal(isOlder(detail), want, name);
});

test('the late head says what answered', () => {
  assert.deepEqual(headFailure({ status: 502 }), {
    text: 'Details could not be loaded. Reload the page to try again.',
    title: 'chat?part=head answered 502',
  });
  assert.equal(headFailure({ status: 0 }).title, 'chat?part=head answered nothing');
  assert.equal(headFailure(undefined).title, 'chat?part=head answered nothing');
});
