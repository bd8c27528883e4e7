// An answer from a reply widget filled in after the draft (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { filledIn } from './reply-answers.mjs';

test('an answer goes after the draft, one blank line between', () => {
  for (const [draft, text, want] of [
    ['', 'Yes, go ahead.', 'Yes, go ahead.'],
    ['   \n', 'Yes', 'Yes'],
    ['First', 'Yes', 'First\n\nYes'],
    ['First  \n\n', 'Yes', 'First\n\nYes'],
    ['  indented', 'Yes', '  indented\n\nYes'],
  ]) {
    assert.equal(filledIn(draft, text), want, JSON.stringify(draft));
  }
});
