// What on a session's page asks for the rail at once (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { answeredCard, asksPermission, OWN_EVENTS, saysAgain } from './own_session.mjs';

test('the session\'s own events the rail follows', () => {
  assert.deepEqual(OWN_EVENTS, ['status_update', 'status_dot_update', 'permissions_update', 'session_renamed']);
});

test('a stream row that is a tool\'s request', () => {
  const cases = [
    ['<li class="event" data-permission-ask="t1">', true],
    ['<li class="event event--tool_use">', false],
    ['', false],
    [undefined, false],
    [{ toString: () => 'data-permission-ask' }, false],
  ];
  for (const [data, want] of cases) assert.equal(asksPermission(data), want, String(data));
});

test('a card answered is a POST that succeeded from within a card', () => {
  const cases = [
    ['post from a card', { successful: true, requestConfig: { verb: 'post' } }, true, true],
    ['POST', { successful: true, requestConfig: { verb: 'POST' } }, true, true],
    ['failed', { successful: false, requestConfig: { verb: 'post' } }, true, false],
    ['a GET', { successful: true, requestConfig: { verb: 'get' } }, true, false],
    ['no verb', { successful: true }, true, false],
    ['outside a card', { successful: true, requestConfig: { verb: 'post' } }, false, false],
  ];
  for (const [name, detail, inCard, want] of cases) assert.equal(answeredCard(detail, inCard), want, name);
});

test('a status drawn again as the last of its kind on the stream says nothing new', () => {
  const said = {};
  const steps = [
    // [event, data, says again]
    ['status_update', 'busy', false],
    ['status_update', 'busy', true],
    ['status_dot_update', 'busy', false],
    ['status_dot_update', 'busy', true],
    ['status_update', 'busy', true],
    ['status_update', 'idle', false],
    ['status_update', 'busy', false],
    // The other own events always ask.
    ['permissions_update', '1', false],
    ['permissions_update', '1', false],
    ['session_renamed', 'docs', false],
    ['session_renamed', 'docs', false],
    // Data that is no text is never taken for a repeat.
    ['status_update', undefined, false],
    ['status_update', undefined, false],
    ['status_update', 'busy', true],
  ];
  for (const [i, [type, data, again]] of steps.entries()) assert.equal(saysAgain(said, type, data), again, `step ${i}: ${type} ${data}`);
  // Another stream keeps its own.
  assert.equal(saysAgain({}, 'status_update', 'busy'), false);
});
