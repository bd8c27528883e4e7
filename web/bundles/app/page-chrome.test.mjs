// The confirm dialog's button, the scheme button's cycle and the accounts
// pages' fold cookie (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { confirmWord, destructive, foldsCookie, nextMode, themeLabel } from './page-chrome.mjs';

test("the confirm button says the question's first word", () => {
  for (const [question, word, danger] of [
    ['Delete 3 sessions?', 'Delete', true],
    ['  Remove this key?', 'Remove', true],
    ['Stop the machine?', 'Stop', true],
    ['Run this schedule now?', 'Run', false],
    ['Forget', 'Forget', true],
    ['delete it?', 'Confirm', false],
    ['DELETE it?', 'Confirm', false],
    ['Deleted already?', 'Deleted', false],
    ['', 'Confirm', false],
  ]) {
    assert.equal(confirmWord(question), word, question);
    assert.equal(destructive(confirmWord(question)), danger, question);
  }
});

test('the scheme button moves light, dark, system and says where it goes next', () => {
  assert.deepEqual(['light', 'dark', 'system', 'other'].map(nextMode), ['dark', 'system', 'light', 'light']);
  assert.equal(themeLabel('dark'), 'Theme: dark \u2014 activate for system');
  assert.equal(themeLabel('system'), 'Theme: system \u2014 activate for light');
});

test('the open folds are kept in one cookie, each name encoded', () => {
  assert.equal(foldsCookie([]), 'acct_open=; path=/; max-age=31536000; samesite=lax');
  assert.equal(foldsCookie(['s1', 'a b,c;d']), 'acct_open=s1,a%20b%2Cc%3Bd; path=/; max-age=31536000; samesite=lax');
});
