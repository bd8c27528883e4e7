// The tray's words (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { placeLine, trayHead } from './tray.mjs';

test('the head counts the replies noted, by turn and fingerprint', () => {
  const n = (turn, fp) => ({ turn, fp });
  const cases = [
    [[n('3', 'a')], 'Notes on the reply'],
    [[n('3', 'a'), n('3', 'a')], 'Notes on the reply'],
    [[n('3', 'a'), n('4', 'a')], 'Notes on the replies'],
    [[n('3', 'a'), n('3', 'b')], 'Notes on the replies'],
    [[n('3', 'ab'), n('3a', 'b')], 'Notes on the replies'],
  ];
  for (const [notes, want] of cases) assert.equal(trayHead(notes), want, JSON.stringify(notes));
});

test('a note\'s place unless it is on the latest reply', () => {
  assert.deepEqual(['L', 'E', 'X'].map(placeLine), [null, 'On an earlier reply', 'On an earlier reply, not shown on this page']);
});
