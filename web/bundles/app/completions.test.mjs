// Completions: the word at the caret, the rows offered, the notes, and the
// lists kept per channel (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { askLists, completionsAddress, emptyNote, rowsFor, wordAtCaret } from './completions.mjs';

const at = (value, caret = value.length, end = caret) => ({ value, selectionStart: caret, selectionEnd: end });

test('the word at the caret, when it starts with "/" or "@"', () => {
  for (const [box, want] of [
    [at('/'), { start: 0, end: 1, sigil: '/', typed: '' }],
    [at('/rev'), { start: 0, end: 4, sigil: '/', typed: 'rev' }],
    [at('please @be'), { start: 7, end: 10, sigil: '@', typed: 'be' }],
    [at('a\n/co'), { start: 2, end: 5, sigil: '/', typed: 'co' }],
    [at('/review now', 4), { start: 0, end: 4, sigil: '/', typed: 'rev' }],
    [at('plain'), null],
    [at('/review '), null],
    [at('path/to'), null],
    [at('/a/b'), null],
    [at('@a@b'), null],
    [at('/rev', 1, 4), null],
    [at(''), null],
  ]) {
    assert.deepEqual(wordAtCaret(box), want, JSON.stringify(box));
  }
});

const LISTS = {
  commands_known: true,
  commands: [{ name: 'review', desc: 'Review the change' }, { name: 'Reset' }, { name: 7 }, null, { name: 'plan', desc: 3 }],
  sessions: ['alpha', 'beta', 'Alpine', 5, 'own'],
};
const word = (text) => wordAtCaret(at(text));

test('the rows offered for a word', () => {
  assert.deepEqual(rowsFor(word('/re'), LISTS, 'own'), [
    { text: '/review', desc: 'Review the change' },
    { text: '/Reset', desc: '' },
  ]);
  assert.deepEqual(rowsFor(word('/'), LISTS, 'own').map((r) => r.text), ['/review', '/Reset', '/plan']);
  assert.deepEqual(rowsFor(word('/plan'), LISTS, 'own'), [{ text: '/plan', desc: '' }]);
  // Mentions: other sessions only, by the start of the name.
  assert.deepEqual(rowsFor(word('@al'), LISTS, 'own'), [
    { text: '@alpha', desc: 'Session' },
    { text: '@Alpine', desc: 'Session' },
  ]);
  assert.deepEqual(rowsFor(word('@'), LISTS, 'own').map((r) => r.text), ['@alpha', '@beta', '@Alpine']);
  assert.deepEqual(rowsFor(word('@'), LISTS, 'beta').map((r) => r.text), ['@alpha', '@Alpine', '@own']);
  assert.deepEqual(rowsFor(word('/x'), {}, ''), []);
});

test('the note of an empty list', () => {
  assert.equal(emptyNote(word('@'), LISTS), 'No other sessions to mention.');
  assert.equal(emptyNote(word('/'), LISTS), 'This session has no commands to offer.');
  assert.equal(emptyNote(word('/'), { commands_known: false }),
    'Claude Code lists its commands and skills after the session\u2019s first turn.');
  assert.equal(emptyNote(word('/zz'), LISTS), null);
});

test("the lists' address names the channel, encoded", () => {
  assert.equal(completionsAddress('/ui/completions', 'alpha'), '/ui/completions?channel=alpha');
  assert.equal(completionsAddress('/ui/completions', 'a b&c'), '/ui/completions?channel=a%20b%26c');
  assert.equal(completionsAddress('/ui/completions', ''), '/ui/completions');
});

test('the lists are kept per channel; unknown commands are asked again when the list opens', async () => {
  globalThis.document = { querySelector: () => ({ getAttribute: () => '/ui' }) };
  const asked = [];
  let answer = { commands_known: false, commands: [], sessions: [] };
  globalThis.fetch = async (address) => {
    asked.push(address);
    return { ok: true, json: async () => answer };
  };
  const one = askLists('alpha', true);
  assert.equal(askLists('alpha', true), one, 'an ask out is shared');
  assert.equal((await one).commands_known, false);
  // Typing on in an open list keeps the answer; opening it again asks.
  await askLists('alpha', false);
  assert.deepEqual(asked, ['/ui/completions?channel=alpha']);
  answer = { commands_known: true, commands: [{ name: 'review' }], sessions: [] };
  assert.equal((await askLists('alpha', true)).commands_known, true);
  assert.equal(asked.length, 2);
  // Known commands are kept even for a list that opens.
  await askLists('alpha', true);
  assert.equal(asked.length, 2);
  // Another channel asks for its own.
  await askLists('beta', false);
  assert.deepEqual(asked.slice(2), ['/ui/completions?channel=beta']);
  // A refused ask gives no lists and keeps none.
  globalThis.fetch = async (address) => (asked.push(address), { ok: false });
  assert.equal(await askLists('gamma', false), null);
  assert.equal(await askLists('gamma', false), null);
  assert.equal(asked.length, 5);
});
