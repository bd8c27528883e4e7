// The message box's drafts: their keys, and how they are kept when the tab's
// storage is full or off (node --test, against a stand-in session storage).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { actionChannel, idKey, keepDraft, moveNamedDraft, nameKey, readDraft } from './drafts.mjs';

// A session storage holding up to `room` characters of keys and values.
class Storage {
  constructor(room) {
    this.room = room;
    this.items = new Map();
  }
  get length() {
    return this.items.size;
  }
  key(i) {
    return [...this.items.keys()][i] ?? null;
  }
  getItem(k) {
    return this.items.has(k) ? this.items.get(k) : null;
  }
  setItem(k, v) {
    const used = [...this.items].reduce((n, [a, b]) => (a === k ? n : n + a.length + b.length), 0);
    if (used + k.length + v.length > this.room) throw new Error('QuotaExceededError');
    this.items.set(k, String(v));
  }
  removeItem(k) {
    this.items.delete(k);
  }
}

const toasts = [];
function page(storage) {
  globalThis.window = {
    sessionStorage: storage,
    TarnelUI: { toast: (t) => (toasts.push(t.title), {}) },
  };
  globalThis.document = {
    querySelector: (q) => (q === 'meta[name="tessaline-link-base"]' ? { getAttribute: () => '/ui/' } : null),
  };
}

test("a draft's keys: the session's id, else its name as it reads", () => {
  assert.equal(idKey('/ui', 'S-1'), 'tessaline-draft:/ui|id:S-1');
  assert.equal(nameKey('/ui', 'alpha'), 'tessaline-draft:/ui|name:alpha');
  assert.equal(nameKey('/ui', 'a%20b'), nameKey('/ui', 'a b'));
  assert.equal(nameKey('/m', 'bad%zz'), 'tessaline-draft:/m|name:bad%zz');
  assert.notEqual(nameKey('/tessalines/m1', 'alpha'), nameKey('/tessalines/m2', 'alpha'));
  assert.notEqual(idKey('/ui', 'alpha'), nameKey('/ui', 'alpha'));
});

test("the session's name is read from the box's send address", () => {
  for (const [action, channel] of [
    ['/ui/sessions/alpha/_prompt', 'alpha'],
    ['/ui/sessions/a%20b/_prompt?x=1', 'a%20b'],
    ['/ui/sessions/alpha/_prompt#end', 'alpha'],
    ['/ui/sessions/alpha/_prompt/more', null],
    ['/ui/sessions/alpha/_interrupt', null],
    ['/ui/new', null],
    ['', null],
  ]) {
    assert.equal(actionChannel(action), channel, action);
  }
});

test('a draft is kept in the storage, and an empty one is dropped', () => {
  const store = new Storage(10000);
  page(store);
  keepDraft('k-plain', 'hello');
  assert.equal(store.getItem('k-plain'), 'hello');
  assert.equal(readDraft('k-plain'), 'hello');
  keepDraft('k-plain', '');
  assert.equal(store.getItem('k-plain'), null);
  assert.equal(readDraft('k-plain'), null);
});

test("a full storage gives the pane-nav copies up for a draft, and only them", () => {
  const store = new Storage(120);
  page(store);
  store.setItem('cpane1:/ui/sessions/a', 'x'.repeat(40));
  store.setItem('cpane1:/ui/sessions/b', 'y'.repeat(30));
  store.setItem('other', 'z');
  keepDraft('k-room', 'w'.repeat(50));
  assert.equal(store.getItem('k-room'), 'w'.repeat(50));
  assert.deepEqual([...store.items.keys()].sort(), ['k-room', 'other']);
  assert.equal(toasts.length, 0);
});

test('a draft the storage cannot hold stays in memory, over an older stored copy, told once', () => {
  const store = new Storage(60);
  page(store);
  keepDraft('k-big', 'short');
  assert.equal(store.getItem('k-big'), 'short');
  const big = 'b'.repeat(100);
  keepDraft('k-big', big);
  // The older copy would come back in place of the newer words.
  assert.equal(store.getItem('k-big'), null);
  assert.equal(readDraft('k-big'), big);
  keepDraft('k-big', big + '!');
  assert.equal(readDraft('k-big'), big + '!');
  assert.equal(toasts.filter((t) => /too long to be kept/.test(t)).length, 1);
  // Shorter again: back in the storage, out of memory.
  keepDraft('k-big', 'fits');
  assert.equal(store.getItem('k-big'), 'fits');
  assert.equal(readDraft('k-big'), 'fits');
});

test('storage turned off keeps the draft in memory', () => {
  globalThis.window = {
    get sessionStorage() {
      throw new Error('SecurityError');
    },
    TarnelUI: { toast: (t) => (toasts.push(t.title), {}) },
  };
  keepDraft('k-off', 'words');
  assert.equal(readDraft('k-off'), 'words');
  keepDraft('k-off', '');
  assert.equal(readDraft('k-off'), null);
});

test('a session renamed under the page takes its draft to the new name', () => {
  const store = new Storage(10000);
  page(store);
  keepDraft(nameKey('/ui', 'old'), 'half a thought');
  moveNamedDraft('old', 'new');
  assert.equal(store.getItem(nameKey('/ui', 'old')), null);
  assert.equal(store.getItem(nameKey('/ui', 'new')), 'half a thought');
  // Nothing kept under the old name: the new name keeps its own.
  keepDraft(nameKey('/ui', 'third'), 'mine');
  moveNamedDraft('nothing', 'third');
  assert.equal(store.getItem(nameKey('/ui', 'third')), 'mine');
});
