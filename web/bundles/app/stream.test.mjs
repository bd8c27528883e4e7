// The stream's lifecycle on a stand-in page (node --test): the waits before
// each reopening on the manual clock, the refusals, the cursor each
// reopening carries, and a hidden tab letting its stream go.
import { test } from 'node:test';
import assert from 'node:assert/strict';

// ---- the stand-in page ----------------------------------------------------------

// Timers on a manual clock.
const clock = { now: 0, next: 1, timers: new Map() };
function advance(ms) {
  const end = clock.now + ms;
  for (;;) {
    const due = [...clock.timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at || a[0] - b[0])[0];
    if (!due) break;
    clock.timers.delete(due[0]);
    clock.now = due[1].at;
    due[1].run();
  }
  clock.now = end;
}

class Node {
  constructor(tag) {
    this.tagName = tag;
    this.attrs = {};
    this.children = [];
    this.parentNode = null;
    this.textContent = '';
    this.className = '';
  }
  get id() {
    return this.attrs.id || '';
  }
  set id(v) {
    this.attrs.id = v;
  }
  getAttribute(n) {
    return n in this.attrs ? this.attrs[n] : null;
  }
  setAttribute(n, v) {
    this.attrs[n] = String(v);
  }
  removeAttribute(n) {
    delete this.attrs[n];
  }
  appendChild(c) {
    if (c.parentNode) c.remove();
    c.parentNode = this;
    this.children.push(c);
    return c;
  }
  get lastChild() {
    return this.children.at(-1) || null;
  }
  get firstChild() {
    return this.children[0] || null;
  }
  remove() {
    if (!this.parentNode) return;
    this.parentNode.children = this.parentNode.children.filter((c) => c !== this);
    this.parentNode = null;
  }
  addEventListener() {}
  querySelectorAll() {
    return [];
  }
}

const listeners = {};
const body = new Node('BODY');
const root = new Node('DIV');
root.id = 'sse-root';
const page = {
  visibilityState: 'visible',
  readyState: 'complete',
  base: '/ui',
  rows: [],
};
const sources = [];

class FakeSource {
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.heard = {};
    sources.push(this);
  }
  addEventListener(type, fn) {
    (this.heard[type] ||= []).push(fn);
  }
  close() {
    this.readyState = 2;
  }
  // The server's side: an event of `type`.
  send(type, data, lastEventId = '') {
    for (const fn of this.heard[type] || []) fn({ type, data, lastEventId, target: this });
  }
}
FakeSource.CLOSED = 2;

globalThis.EventSource = FakeSource;
globalThis.CustomEvent = class {
  constructor(type, init) {
    this.type = type;
    this.detail = init && init.detail;
  }
};
const told = [];
globalThis.document = {
  get visibilityState() {
    return page.visibilityState;
  },
  get readyState() {
    return page.readyState;
  },
  body,
  getElementById: (id) => (id === 'sse-root' ? root : body.children.find((c) => c.id === id) || null),
  querySelector: (q) =>
    q === 'meta[name="tessaline-link-base"]' ? { getAttribute: () => page.base } : null,
  querySelectorAll: (q) => (q === 'li[data-seq]' ? page.rows.map((seq) => ({ getAttribute: () => String(seq) })) : []),
  createElement: (tag) => new Node(tag.toUpperCase()),
  addEventListener: (type, fn) => (listeners[type] ||= []).push(fn),
  dispatchEvent: (event) => told.push(event.type),
};
globalThis.window = {
  location: { href: 'http://127.0.0.1:4000/ui/sessions/alpha' },
  setTimeout: (run, ms) => {
    const id = clock.next++;
    clock.timers.set(id, { at: clock.now + ms, run });
    return id;
  },
  clearTimeout: (id) => clock.timers.delete(id),
  requestAnimationFrame: (run) => run(),
  addEventListener: (type, fn) => (listeners['window:' + type] ||= []).push(fn),
  htmx: {
    process: (r) => window.htmx.createEventSource(r.getAttribute('sse-connect')),
    trigger: () => {},
  },
};

function fire(type, detail) {
  for (const fn of listeners[type] || []) fn({ type, detail });
}

const { install } = await import('./stream.mjs');
install();
const life = window.tessalineSseLifecycle;

// The page drawn anew at `since`, its stream opened.
function freshPage(since = 40) {
  fire('tessaline:pane-leave');
  root.attrs = { id: 'sse-root', 'data-sse-base': '/ui/sessions/alpha/stream', 'data-sse-since': String(since) };
  page.rows = [];
  page.visibilityState = 'visible';
  fire('tessaline:pane-enter', { cached: true });
  return sources.at(-1);
}

const lineText = (id) => (document.getElementById(id) || { children: [{}] }).children[0].textContent;

// ---- the lifecycle -----------------------------------------------------------------

test('each reopening waits twice as long, and the stream resumes past the rows it drew', () => {
  let source = freshPage(40);
  assert.equal(source.url, '/ui/sessions/alpha/stream?since=40');
  source.send('hello', '');
  assert.equal(life.state(), 'live');
  source.send('stream', '<li class="event" data-seq="52">');
  page.rows = [41, 52];
  const waits = [];
  for (let i = 0; i < 7; i++) {
    const opened = sources.length;
    source.send('error', '');
    assert.equal(life.state(), 'retrying');
    let waited = 0;
    while (sources.length === opened) {
      advance(100);
      waited += 100;
    }
    waits.push(waited);
    source = sources.at(-1);
    assert.equal(source.url, '/ui/sessions/alpha/stream?since=53');
  }
  assert.deepEqual(waits, [1000, 2000, 4000, 8000, 16000, 30000, 30000]);
  // A stream that says it is ready waits the shortest time again.
  source.send('ready', '');
  source.send('error', '');
  advance(999);
  const opened = sources.length;
  advance(1);
  assert.equal(sources.length, opened + 1);
});

test('a plain refusal is tried again for thirty seconds of waits, then the stream stays off', () => {
  let source = freshPage();
  let tries = 1;
  while (life.state() !== 'off') {
    source.send('stream_refused', '{"code":"refused","human":"Not now."}');
    if (life.state() === 'off') break;
    advance(60000);
    source = sources.at(-1);
    tries++;
  }
  // Waits of 1, 2, 4, 8 and 16 s reach the thirty seconds.
  assert.equal(tries, 6);
  assert.equal(lineText('sse-off'), 'Not now.');
  const opened = sources.length;
  advance(120000);
  assert.equal(sources.length, opened);
});

test('too many live views waits at least five seconds and says so', () => {
  const source = freshPage();
  source.send('stream_refused', '{"code":"live_streams","human":"Too many live views."}');
  assert.equal(lineText('sse-receipt'), 'Too many live views.');
  const opened = sources.length;
  advance(4999);
  assert.equal(sources.length, opened);
  advance(1);
  assert.equal(sources.length, opened + 1);
});

test('a newer view, or a session too large, stops the stream for good', () => {
  for (const [data, line] of [
    ['{"code":"stream_replaced"}', 'Live updates paused here because you opened this machine in more places. Reload to watch here.'],
    ['{"code":"transcript_too_large","human":"x"}', 'Live updates are off because this session is very large.'],
    ['{"code":"machine_gone","human":"The machine is gone."}', 'The machine is gone.'],
  ]) {
    const source = freshPage();
    source.send('stream_refused', data);
    assert.equal(life.state(), 'off', data);
    assert.equal(lineText('sse-off'), line, data);
  }
});

test("a resume gap reopens at once from the page's boundary, not the last event id", () => {
  page.base = '/tessalines/m1';
  try {
    const source = freshPage(40);
    source.send('hello', '', '77');
    assert.equal(root.getAttribute('data-sse-position'), '77');
    source.send('stream_resume_gap', '');
    assert.ok(told.includes('tessaline:stream-gap'));
    assert.equal(root.getAttribute('data-sse-position'), null);
    advance(1000);
    assert.equal(sources.at(-1).url, '/ui/sessions/alpha/stream?since=40');
    sources.at(-1).send('stream', '', '90');
    sources.at(-1).send('error', '');
    advance(2000);
    assert.equal(sources.at(-1).url, '/ui/sessions/alpha/stream?after=90');
  } finally {
    page.base = '/ui';
  }
});

test("a rewound conversation resumes from the new boundary alone", () => {
  const source = freshPage(40);
  source.send('stream', '<li data-seq="60">');
  page.rows = [60];
  source.send('boundary_reset', '12');
  assert.equal(root.getAttribute('data-sse-since'), '12');
  assert.match(lineText('sse-rewound'), /rewound/);
  source.send('error', '');
  advance(1000);
  assert.equal(sources.at(-1).url, '/ui/sessions/alpha/stream?since=12');
  // A plain boundary only ever moves forward.
  sources.at(-1).send('boundary', '8');
  assert.equal(root.getAttribute('data-sse-since'), '12');
  sources.at(-1).send('boundary', '15');
  assert.equal(root.getAttribute('data-sse-since'), '15');
});

test('a hidden tab lets its stream go after its grace, unless a turn runs', () => {
  const source = freshPage();
  source.send('hello', '');
  page.visibilityState = 'hidden';
  fire('visibilitychange');
  advance(19999);
  assert.equal(life.state(), 'live');
  advance(1);
  assert.equal(life.state(), 'paused');
  assert.equal(source.readyState, 2);
  // Shown again: it opens at once.
  page.visibilityState = 'visible';
  const opened = sources.length;
  fire('visibilitychange');
  assert.equal(sources.length, opened + 1);
  assert.equal(life.state(), 'connecting');
});
