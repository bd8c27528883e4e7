// Which reply pieces grow a draft and how long a draft is counted (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { codePoints, pieceKey, pieceShaped, sameTurn } from './drafts.mjs';

test('a piece is placed only with its text and message as strings', () => {
  const cases = [
    [{ text: 'a', message_id: 'm' }, true],
    [{ text: '', message_id: 'm' }, true],
    [{ text: 1, message_id: 'm' }, false],
    [{ text: 'a', message_id: 3 }, false],
    [{ text: 'a' }, false],
    [null, false],
    [undefined, false],
  ];
  for (const [p, want] of cases) assert.equal(pieceShaped(p), want, JSON.stringify(p));
});

test('a piece of another turn is not this card\'s', () => {
  const cases = [
    ['same turn', { turn: 4 }, '4', true],
    ['turn as text', { turn: '4' }, '4', true],
    ['another turn', { turn: 5 }, '4', false],
    ['card of unknown turn', { turn: 5 }, null, true],
    ['piece without a turn', {}, '4', true],
    ['piece with a null turn', { turn: null }, '4', true],
  ];
  for (const [name, p, streamTurn, want] of cases) assert.equal(sameTurn(p, streamTurn), want, name);
});

test('one draft a text block of a message', () => {
  assert.equal(pieceKey({ message_id: 'm1', index: 0 }), 'm1:0');
  assert.notEqual(pieceKey({ message_id: 'm1', index: 1 }), pieceKey({ message_id: 'm1', index: 0 }));
});

test('a draft is as long as its code points, as the machine counts offsets', () => {
  const cases = [
    ['', 0],
    ['abc', 3],
    ['é', 1],
    ['😀', 1],
    ['a😀b', 3],
    ['\ud83d', 1],
    ['\ude00', 1],
    ['\ud83dx', 2],
    ['👩‍💻', 3],
  ];
  for (const [text, want] of cases) {
    assert.equal(codePoints(text), want, JSON.stringify(text));
    assert.equal(codePoints(text), Array.from(text).length, JSON.stringify(text));
  }
});
