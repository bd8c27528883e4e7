// The notes kept in local storage, read back only in their shape and age
// (node --test, against a stand-in storage).
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { readNotes, writeNotes } from './store.mjs';

let items;
let refuse;
globalThis.window = {
  localStorage: {
    getItem: (k) => (k in items ? items[k] : null),
    setItem: (k, v) => {
      if (refuse) throw new Error('QuotaExceededError');
      items[k] = String(v);
    },
    removeItem: (k) => {
      delete items[k];
    },
  },
};
beforeEach(() => {
  items = {};
  refuse = false;
});

const KEY = 'tessaline.reply-notes:/ui/sessions/c1';
const DAY = 24 * 3600 * 1000;
const note = (fields) => ({ id: 'n1', note: 'fix', quote: '', at: Date.now(), ...fields });

test('only notes of their shape and under 30 days are read', () => {
  const now = Date.now();
  const cases = [
    ['kept', note({}), true],
    ['29 days', note({ at: now - 29 * DAY }), true],
    ['30 days', note({ at: now - 30 * DAY - 1000 }), false],
    ['no id', note({ id: 7 }), false],
    ['no note', note({ note: null }), false],
    ['no quote', note({ quote: undefined }), false],
    ['no time', note({ at: 'now' }), false],
    ['an endless time', note({ at: Infinity }), false],
    ['a list', [note({})], false],
    ['null', null, false],
  ];
  items[KEY] = JSON.stringify(cases.map((c) => c[1]));
  const got = readNotes(KEY);
  assert.equal(got.length, cases.filter((c) => c[2]).length);
  assert.deepEqual(got.map((n) => n.at), cases.filter((c) => c[2]).map((c) => c[1].at));
});

test('what storage holds that is not a list reads as no notes', () => {
  for (const raw of ['{', '{"id":"n1"}', '"x"', '']) {
    items[KEY] = raw;
    assert.deepEqual(readNotes(KEY), [], raw);
  }
  assert.deepEqual(readNotes(null), []);
  assert.deepEqual(readNotes('tessaline.reply-notes:/ui/sessions/other'), []);
});

test('writing the last note away removes the entry; a refused write says so', () => {
  assert.equal(writeNotes(KEY, [note({})]), true);
  assert.equal(readNotes(KEY).length, 1);
  assert.equal(writeNotes(KEY, []), true);
  assert.equal(KEY in items, false);
  refuse = true;
  assert.equal(writeNotes(KEY, [note({})]), false);
});
