// The words of the system the application runs on, in every page it serves:
// signed in against the stand-in world, every address the pages link to or
// fetch with GET (links, htmx reads, fragments) is read in turn from the
// machine list on, and its HTML is searched, scripts and style sheets left
// out, for the Command key's glyph, the Option key and "Mac". Off macOS none
// may be there: the keys read Ctrl and Alt, the computer "this computer". A
// page of a machine that says it runs macOS may speak of that machine as a
// Mac (its own login, its own account list), so "Mac" is looked for
// everywhere but there; the keys are looked for everywhere.
//
// GET routes change nothing, so reading every one is safe; event streams are
// closed as soon as their headers arrive.
//
//   node platform_words.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { appAndBrowser, WAIT_LIMIT } from './app_rig.mjs';

const e2e = appAndBrowser('node platform_words.test.mjs APP WORLD', { signedIn: true, kept: true });
let rig;
let context;

before(async () => {
  ({ rig, context } = await e2e.ready);
});

// The most addresses one run reads: the world's pages come to a few hundred.
const MOST = 1500;

const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'", apos: "'" };
const unescape = (text) =>
  text.replace(/&(#x[0-9a-f]+|#\d+|\w+);/gi, (whole, name) => {
    if (name[0] === '#') return String.fromCodePoint(name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : Number(name.slice(1)));
    return ENTITIES[name] ?? whole;
  });

// What a person can read or hear of the page: its markup without scripts
// and style sheets, entities read.
const readable = (html) =>
  unescape(html.replace(/<script\b[\s\S]*?<\/script>/gi, '').replace(/<style\b[\s\S]*?<\/style>/gi, ''));

// The addresses a page leads to with GET: links and htmx reads.
function addresses(html, from) {
  const out = [];
  for (const m of html.matchAll(/\s(?:href|hx-get)="([^"]*)"/g)) {
    try {
      out.push(new URL(unescape(m[1]), from));
    } catch {
      // Not an address.
    }
  }
  return out;
}

// A few words either side of each place `pattern` is found.
function places(text, pattern) {
  const found = [];
  for (const m of text.matchAll(pattern)) {
    found.push(text.slice(Math.max(0, m.index - 40), m.index + m[0].length + 40).replace(/\s+/g, ' '));
  }
  return found;
}

test('no page says Mac or shows the Command key off macOS', { skip: process.platform === 'darwin' }, async () => {
  const world = await rig.control('/world');
  const macs = world.machines.filter((m) => m.os === 'macos' || m.name === 'laptop').map((m) => m.id);
  const cookie = (await context.cookies(rig.base)).map((c) => `${c.name}=${c.value}`).join('; ');
  // The machine list, and each machine's shortcuts sheet, which a script
  // fetches when the person asks for it.
  const queue = [new URL('/tessalines/', rig.base)];
  for (const m of world.machines) queue.push(new URL(`/tessalines/${m.id}/keyboard-shortcuts`, rig.base));
  const seen = new Set(queue.map((u) => u.href));
  const follow = (next) => {
    next.hash = '';
    if (next.origin !== rig.base || !next.pathname.startsWith('/tessalines/')) return;
    if (next.pathname.includes('/static/') || seen.has(next.href)) return;
    seen.add(next.href);
    queue.push(next);
  };
  const found = [];
  let pages = 0;
  while (queue.length > 0 && seen.size <= MOST) {
    const url = queue.shift();
    const stop = new AbortController();
    let answer;
    try {
      answer = await fetch(url, {
        headers: { cookie, accept: 'text/html' },
        redirect: 'manual',
        signal: AbortSignal.any([stop.signal, AbortSignal.timeout(WAIT_LIMIT)]),
      });
    } catch (e) {
      found.push(`${url.pathname}${url.search}: no answer (${e.message})`);
      continue;
    }
    const type = answer.headers.get('content-type') ?? '';
    const location = answer.headers.get('location');
    if (answer.status >= 300 && answer.status < 400 && location) follow(new URL(location, url));
    if (!type.startsWith('text/html')) {
      stop.abort();
      continue;
    }
    const html = await answer.text();
    pages++;
    const text = readable(html);
    const where = `${url.pathname}${url.search}`;
    for (const place of places(text, /\u2318/g)) found.push(`${where}: the Command key: …${place}…`);
    for (const place of places(text, /\bOption\+/g)) found.push(`${where}: the Option key: …${place}…`);
    if (!macs.some((id) => url.pathname.startsWith(`/tessalines/${id}/`))) {
      for (const place of places(text, /\bMac\b/g)) found.push(`${where}: "Mac": …${place}…`);
    }
    for (const next of addresses(html, url)) follow(next);
  }
  // The walk reached the machines' pages, not just the list.
  assert.ok(pages > 40, `only ${pages} pages were read`);
  assert.ok(seen.size <= MOST, `more than ${MOST} addresses: the walk does not end`);
  assert.deepEqual(found, []);
});
