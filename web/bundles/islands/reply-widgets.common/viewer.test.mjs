// Reading data as the viewer against a stand-in fetch: what each answer
// reads as, the request it makes, reads in turn, and stored files within
// their limit (node --test).
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { allAsViewer, asViewer, sendAsViewer, storedFile } from './viewer.mjs';

const realFetch = globalThis.fetch;
afterEach(() => {
  globalThis.fetch = realFetch;
});

// An answer as fetch gives it.
function answer(status, body = '', { type = 'basic', blob = null } = {}) {
  return {
    status,
    type,
    ok: status >= 200 && status < 300,
    text: () => Promise.resolve(body),
    blob: () => Promise.resolve(blob),
  };
}

test('each answer reads as one state', async () => {
  const cases = [
    ['JSON', answer(200, '{"a":1}'), {}, { state: 'ok', data: { a: 1 } }],
    ['JSON that is not', answer(200, '{a'), {}, { state: 'failed' }],
    ['text', answer(200, 'plain words'), { as: 'text' }, { state: 'ok', data: 'plain words' }],
    ['a redirect', answer(302), {}, { state: 'denied' }],
    ['a redirect not followed', answer(0, '', { type: 'opaqueredirect' }), {}, { state: 'denied' }],
    ['signed out', answer(401), {}, { state: 'denied' }],
    ['forbidden', answer(403), {}, { state: 'denied' }],
    ['not found', answer(404), {}, { state: 'denied' }],
    ['a server fault', answer(500), {}, { state: 'failed' }],
    ['too many', answer(429), {}, { state: 'failed' }],
  ];
  for (const [name, got, options, want] of cases) {
    globalThis.fetch = () => Promise.resolve(got);
    assert.deepEqual(await asViewer('/api/x', options), want, name);
  }
  globalThis.fetch = () => Promise.reject(new TypeError('network'));
  assert.deepEqual(await asViewer('/api/x'), { state: 'failed' }, 'no network');
});

test('a read is the viewer\'s own: the page\'s cookies, no redirect followed, nothing cached', async () => {
  const asked = [];
  globalThis.fetch = (path, init) => {
    asked.push([path, init]);
    return Promise.resolve(answer(200, '{}'));
  };
  await asViewer('/api/x', { headers: { 'X-A': '1' } });
  await sendAsViewer('/api/y', { n: 2 });
  await sendAsViewer('/api/z');
  const [[p1, get], [p2, post], [, empty]] = asked;
  assert.equal(p1, '/api/x');
  assert.equal(get.method, 'GET');
  assert.equal(get.credentials, 'same-origin');
  assert.equal(get.redirect, 'manual');
  assert.equal(get.cache, 'no-store');
  assert.deepEqual(get.headers, { Accept: 'application/json', 'X-A': '1' });
  assert.equal(get.body, undefined);
  assert.equal(p2, '/api/y');
  assert.equal(post.method, 'POST');
  assert.equal(post.headers['Content-Type'], 'application/json');
  assert.equal(post.body, '{"n":2}');
  assert.equal(empty.body, '{}');
});

test('reads in turn stop at the first that is not ok', async () => {
  const asked = [];
  const answers = { '/a': answer(200, '1'), '/b': answer(403), '/c': answer(200, '3') };
  globalThis.fetch = (path) => {
    asked.push(path);
    return Promise.resolve(answers[path]);
  };
  assert.deepEqual(await allAsViewer(['/a', '/c']), { state: 'ok', data: [1, 3] });
  asked.length = 0;
  assert.deepEqual(await allAsViewer(['/a', '/b', '/c']), { state: 'denied' });
  assert.deepEqual(asked, ['/a', '/b']);
  assert.deepEqual(await allAsViewer(['/a', '//elsewhere/x']), { state: 'refused' });
});

test('a stored file within its limit and of its kinds, by its stat and its bytes', async () => {
  const paths = { stat: '/api/f/stat', download: '/api/f/raw' };
  const run = (stat, blob) => {
    globalThis.fetch = (path) => Promise.resolve(path === paths.stat ? stat : answer(200, '', { blob }));
    return storedFile(paths, 100, /^image\//);
  };
  const cases = [
    ['stat over the limit', answer(200, '{"size":101}'), { size: 10, type: 'image/png' }, { state: 'too-large', size: 101 }],
    ['stat without a size', answer(200, '{}'), { size: 10, type: 'image/png' }, { state: 'failed' }],
    ['stat denied', answer(404), null, { state: 'denied' }],
    ['the bytes over the limit', answer(200, '{"size":10}'), { size: 150, type: 'image/png' }, { state: 'too-large', size: 150 }],
    ['another kind', answer(200, '{"size":10}'), { size: 10, type: 'text/html; charset=utf-8' }, { state: 'failed' }],
  ];
  for (const [name, stat, blob, want] of cases) assert.deepEqual(await run(stat, blob), want, name);
});
