// The notes' text format under Node (node --test): the vectors the server's
// reader is held to (libs/tessaline-ui/tests/data/reply_notes_format.json),
// what a send carries, and clipping.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { carried, clip, compose, parse } from './format.mjs';

const VECTORS = JSON.parse(
  readFileSync(new URL('../../../../libs/tessaline-ui/tests/data/reply_notes_format.json', import.meta.url), 'utf8'),
);
// Notes drawn nowhere on the page, as the vectors were written.
const nowhere = () => 'X';

test('every text of the vectors reads as the server reads it', () => {
  for (const v of VECTORS.parse) assert.deepEqual(parse(v.text), v.sent, JSON.stringify(v.text));
});

test('composed notes are the vectors\' texts and read back as their notes', () => {
  for (const v of VECTORS.compose) {
    assert.equal(compose(v.notes, nowhere), v.text);
    assert.deepEqual(parse(v.text), v.sent);
  }
});

test('a group on the latest reply says so; one without an opening says what it is', () => {
  const note = { id: 'a', turn: '3', fp: 'f', quote: '', note: 'n', opening: '' };
  assert.equal(compose([note], () => 'L'), 'Notes on your last reply:\n\nn');
  assert.equal(compose([note], nowhere), 'Notes on your earlier reply that starts \u201can earlier message\u201d:\n\nn');
});

test('what a send carries', () => {
  const a = { id: 'a', turn: '3', fp: 'f', quote: 'words', note: 'fix this', opening: 'Hi' };
  const b = { id: 'b', turn: '3', fp: 'f', quote: '', note: 'and this', opening: 'Hi' };
  const last = () => 'L';
  const head = 'Notes on your last reply:\n\n> words\nfix this\n\nand this';
  const cases = [
    ['no notes', [], 'go on', undefined],
    ['a command goes alone', [a], '  /compact', undefined],
    ['notes alone', [a, b], '', { ids: ['a', 'b'], message: head }],
    ['notes ahead of the message', [a, b], '  go on \n', { ids: ['a', 'b'], message: head + '\n\n---\n\ngo on' }],
    ['a message that is notes already carries the notes it holds',
      [a, b], 'Notes on your last reply:\n\n> words\nfix this\n\n---\n\nok', {
        ids: ['a'],
        message: 'Notes on your last reply:\n\n> words\nfix this\n\n---\n\nok',
      }],
    ['not a string', [b], null, { ids: ['b'], message: 'Notes on your last reply:\n\nand this' }],
  ];
  for (const [name, notes, typed, want] of cases) assert.deepEqual(carried(notes, typed, last), want, name);
});

test('clipping collapses white space and cuts back to a word past half the limit', () => {
  const cases = [
    ['  a \n\t b  ', 10, 'a b'],
    ['exactly ten', 11, 'exactly ten'],
    ['one two three four', 10, 'one two\u2026'],
    ['onetwothreefour', 10, 'onetwothre\u2026'],
    ['ab cdefghijkl', 10, 'ab cdefghi\u2026'],
    ['\u{1F600}\u{1F600}\u{1F600}', 2, '\u{1F600}\u{1F600}\u2026'],
    [null, 5, ''],
  ];
  for (const [text, max, want] of cases) assert.equal(clip(text, max), want, String(text));
});
