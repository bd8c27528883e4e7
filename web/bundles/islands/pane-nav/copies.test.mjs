// The kept copies of conversations in session storage: their owner, age,
// size and count limits, and the files a copy names (node --test). Storage
// is a plain stand-in with the Storage methods the copies use.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { copies, copyAddresses, dropCopies, joinFiles, keepCopy, PREFIX, readCopy } from './copies.mjs';
import { pn } from './state.mjs';

class FakeStorage {
  constructor() {
    this.map = new Map();
  }
  get length() {
    return this.map.size;
  }
  key(i) {
    return [...this.map.keys()][i] ?? null;
  }
  getItem(k) {
    return this.map.has(k) ? this.map.get(k) : null;
  }
  setItem(k, v) {
    this.map.set(k, String(v));
  }
  removeItem(k) {
    this.map.delete(k);
  }
}

let storage;
let viewer;
globalThis.location = new URL('https://desk.test/ui/sessions/a');
globalThis.window = {
  get sessionStorage() {
    return storage;
  },
};
globalThis.document = {
  querySelector: () => ({ getAttribute: () => viewer, textContent: '' }),
};
pn.base = '/ui';

const pane = (html) => ({ shell: 'session', retry: false, title: 'T', nav: 'sessions', session: null, html });
const MIN = 60 * 1000;

beforeEach(() => {
  storage = new FakeStorage();
  viewer = 'ada@example.test';
});

// Puts a copy as another page of the tab would have kept it.
function stored(address, fields) {
  storage.setItem(PREFIX + address, JSON.stringify({ v: 1, owner: 'https://desk.test|/ui|ada@example.test', html: 'x', ...fields }));
}

test('a copy is read back with its files', () => {
  keepCopy('/ui/sessions/b', { ...pane('<p>b</p>'), sheets: ['s.css'] }, 120);
  const copy = readCopy('/ui/sessions/b');
  assert.equal(copy.html, '<p>b</p>');
  assert.equal(copy.scroll, 120);
  assert.deepEqual(copy.sheets, ['s.css']);
  assert.deepEqual(copy.scripts, []);
  assert.equal(readCopy('/ui/sessions/c'), null);
});

test('only conversations are kept, and not a panel that retries', () => {
  keepCopy('/ui/machines', { ...pane('m'), shell: 'list' }, 0);
  keepCopy('/ui/sessions/r', { ...pane('r'), retry: true }, 0);
  assert.deepEqual(copyAddresses(), []);
});

test('copies of another viewer, too old or from the future go when read', () => {
  const now = Date.now();
  const cases = [
    ['fresh', { at: now - 29 * MIN }, true],
    ['past its age', { at: now - 31 * MIN }, false],
    ['a clock a little ahead', { at: now + 30 * 1000 }, true],
    ['far in the future', { at: now + 2 * MIN }, false],
    ['another viewer', { at: now, owner: 'https://desk.test|/ui|bob@example.test' }, false],
    ['another link base', { at: now, owner: 'https://desk.test|/m/x|ada@example.test' }, false],
    ['no time', { at: 'now' }, false],
  ];
  for (const [name, fields, kept] of cases) stored('/ui/sessions/' + name, fields);
  storage.setItem(PREFIX + '/ui/sessions/broken', '{');
  storage.setItem('other-key', 'kept');
  assert.deepEqual(copyAddresses().sort(), cases.filter((c) => c[2]).map((c) => '/ui/sessions/' + c[0]).sort());
  assert.equal(storage.getItem('other-key'), 'kept');
  assert.equal(storage.getItem(PREFIX + '/ui/sessions/broken'), null);
});

test('a viewer who signed in anew finds none of the last one\'s copies', () => {
  keepCopy('/ui/sessions/a', pane('a'), 0);
  viewer = 'bob@example.test';
  assert.equal(readCopy('/ui/sessions/a'), null);
  assert.equal(storage.length, 0);
});

test('eight copies at most: a ninth pushes out the oldest', () => {
  const now = Date.now();
  for (let i = 0; i < 8; i++) stored('/ui/sessions/s' + i, { at: now - (10 - i) * MIN });
  keepCopy('/ui/sessions/new', pane('n'), 0);
  const kept = copyAddresses();
  assert.equal(kept.length, 8);
  assert.ok(!kept.includes('/ui/sessions/s0'), 'the oldest went');
  assert.ok(kept.includes('/ui/sessions/s1') && kept.includes('/ui/sessions/new'));
});

test('a copy too large is not kept, and its older copy goes too', () => {
  keepCopy('/ui/sessions/big', pane('small'), 0);
  keepCopy('/ui/sessions/big', pane('x'.repeat(600000)), 0);
  assert.equal(readCopy('/ui/sessions/big'), null);
});

test('all copies together stay within 2,400,000 characters, the oldest going first', () => {
  const now = Date.now();
  const html = 'x'.repeat(500000);
  for (let i = 0; i < 4; i++) stored('/ui/sessions/s' + i, { at: now - (10 - i) * MIN, html });
  keepCopy('/ui/sessions/new', pane(html), 0);
  const kept = copyAddresses();
  assert.deepEqual(kept.sort(), ['/ui/sessions/new', '/ui/sessions/s1', '/ui/sessions/s2', '/ui/sessions/s3']);
  const total = copies().reduce((sum, c) => sum + c.size, 0);
  assert.ok(total <= 2400000, String(total));
});

test('signing out drops every copy and nothing else', () => {
  keepCopy('/ui/sessions/a', pane('a'), 0);
  keepCopy('/ui/sessions/b', pane('b'), 0);
  storage.setItem('tessaline.pane.ahead', '[]');
  dropCopies();
  assert.deepEqual([...storage.map.keys()], ['tessaline.pane.ahead']);
});

test('a copy names the pane\'s files and those added since, each once', () => {
  const shown = { sheets: ['a.css'], scripts: [{ src: 'x.js' }] };
  const found = { sheets: ['a.css', 'b.css'], scripts: [{ src: 'x.js', defer: true }, { src: 'y.js' }] };
  assert.deepEqual(joinFiles(shown, found), {
    sheets: ['a.css', 'b.css'],
    scripts: [{ src: 'x.js' }, { src: 'y.js' }],
  });
});
