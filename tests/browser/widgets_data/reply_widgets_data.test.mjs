// Real-browser tests of the data reply widgets (meeting, image, audio, doc,
// vyr, card, todo, deploy) against fakes of the platform's services on
// loopback: the lines of a denied (401, 403, 404, a redirect that is not
// followed), failed and unreadable read, Try again, the 20 s limit on the
// page's clock, identifiers sent as one encoded path segment, what each kind
// shows, and the hostile corpus as answers and data: nothing runs, nothing
// loads from elsewhere. Screenshots of each kind in light and dark.
//
//   node reply_widgets_data.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bytes, dropped, json, redirect, silent, text } from '../platform_fakes.mjs';
import { HOSTILE, dataRig, draw, foreign, open, png, screenshots, settled, states, until, wav } from './data_rig.mjs';

const rig = dataRig('node reply_widgets_data.test.mjs SERVER_EXECUTABLE');
const uid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const DENIED = 'This is not available to you.';
const FAILED = 'Could not load this. Try again.';
const DOC = { title: 'Plan', updated_at: '2020-01-02', updated_by_name: 'Ada', body_md: 'Hello' };

test('a read shows Loading…, then the line of a denied, failed or unreadable answer', async () => {
  const { context, page, log } = await open(rig);
  const cases = [
    ['d401', json(401, { error: 'no' }), 'denied', DENIED, 0],
    ['d403', json(403, {}), 'denied', DENIED, 0],
    ['d404', text(404, 'gone'), 'denied', DENIED, 0],
    ['d302', redirect('/elsewhere/d302'), 'denied', DENIED, 0],
    ['d307', redirect('/elsewhere/d307', 307), 'denied', DENIED, 0],
    ['d500', json(500, {}), 'failed', FAILED, 1],
    ['d503', text(503, 'busy'), 'failed', FAILED, 1],
    ['dtext', text(200, '<html>not json</html>', 'text/html'), 'failed', FAILED, 1],
    ['dlist', json(200, [1, 2]), 'failed', 'This could not be shown: the document could not be read.', 0],
    ['dok', json(200, DOC), 'drawn', null, 0],
  ];
  for (const [id, answer] of cases) rig.fakes.answer(`/pagrel/api/v1/documents/${id}`, answer);
  rig.fakes.answer('/elsewhere/d302', json(200, DOC));
  rig.fakes.answer('/elsewhere/d307', json(200, DOC));
  rig.fakes.answer('/pagrel/api/v1/documents/slow', silent());
  await draw(page, [['doc', { id: 'slow' }], ...cases.map(([id]) => ['doc', { id }])]);
  await until(page, (n) => document.querySelectorAll('#reply .kit-rw-data:not([data-kit-rw-state="loading"])').length === n, cases.length);
  const got = await states(page);
  assert.deepEqual(got[0], { kind: 'doc', error: null, failure: null, state: 'loading', line: 'Loading\u2026', retry: 0 });
  assert.deepEqual(
    got.slice(1).map((g) => [g.state, g.state === 'drawn' ? null : g.line, g.retry]),
    cases.map(([, , state, line, retry]) => [state, line, retry]),
  );
  assert.deepEqual(rig.fakes.asked(/^\/elsewhere\//), [], 'a redirect is never followed');
  const asked = rig.fakes.asked(/^\/pagrel\/api\/v1\/documents\/d401$/);
  assert.equal(asked[0].headers.accept, 'application/json');

  // Try again reads once more and draws what the service now answers.
  rig.fakes.answer('/pagrel/api/v1/documents/d500', json(200, { ...DOC, title: 'Second try' }));
  await page.locator('#reply > [data-kit-rw]').nth(6).locator('.kit-rw-data-retry').click();
  await until(page, () => document.querySelectorAll('#reply .kit-rw-data')[6].getAttribute('data-kit-rw-state') === 'drawn');
  assert.equal(await page.locator('#reply > [data-kit-rw]').nth(6).locator('.kit-rw-doc-title').textContent(), 'Second try');
  assert.equal(rig.fakes.asked(/^\/pagrel\/api\/v1\/documents\/d500$/).length, 2);
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('every data kind shows the denied line for 401, 403, 404 and a redirect it does not follow, and Try again after a failure or a dropped read', async () => {
  const { context, page, log } = await open(rig);
  const me = json(200, { org_id: 'o1', org_slug: 'acme', member_id: 'm1' });
  rig.fakes.answer('/api/me', me);
  rig.fakes.answer('/elsewhere/x', json(200, DOC));
  // [kind, data, the route the kind reads for it] for case n.
  const kinds = [
    ['doc', (n) => [{ id: 'd' + n }, '/pagrel/api/v1/documents/d' + n]],
    ['meeting', (n) => [{ id: uid(n) }, '/meet/api/v1/meetings/' + uid(n)]],
    ['image', (n) => [{ bucket: 'pics', key: 'k' + n, alt: 'x' }, '/api/files/stat/pics/k' + n]],
    ['image', (n) => [{ sketch: 's' + n, alt: 'x' }, '/api/sketch/s' + n + '.png']],
    ['audio', (n) => [{ bucket: 'voice', key: 'k' + n }, '/api/files/stat/voice/k' + n]],
    ['vyr', (n) => [{ id: uid(n) }, '/v1/orgs/o1/vyrs/' + uid(n)]],
    ['deploy', (n) => [{ app: uid(n) }, `/api/apps/${uid(n)}/detail`]],
    ['card', (n) => [{ code: 'c' + n }, '/board/api/card-actions/c' + n]],
    ['todo', (n) => [{ id: uid(n) }, '/api/todos/' + uid(n)]],
  ];
  const answers = [
    [json(401, {}), 'denied', DENIED, 0],
    [json(403, {}), 'denied', DENIED, 0],
    [json(404, {}), 'denied', DENIED, 0],
    [redirect('/elsewhere/x'), 'denied', DENIED, 0],
    [json(500, {}), 'failed', FAILED, 1],
    [dropped(), 'failed', FAILED, 1],
  ];
  const blocks = [];
  const routes = [];
  const want = [];
  kinds.forEach(([kind, make], k) => {
    answers.forEach(([answer, state, line, retry], a) => {
      const [data, route] = make(1000 + k * 10 + a);
      rig.fakes.answer(route, answer);
      blocks.push([kind, data]);
      routes.push([route, a === answers.length - 1]);
      want.push([kind, state, line, retry]);
    });
  });
  await draw(page, blocks);
  await settled(page);
  assert.deepEqual((await states(page)).map((g) => [g.kind, g.state, g.line, g.retry]), want);
  // Each kind asked its own route (once; the browser itself may try a cut
  // connection again).
  for (const [route, cut] of routes) {
    const asked = rig.fakes.asked(new RegExp('^' + route.replace(/[.?]/g, '\\$&') + '(\\?|$)')).length;
    assert.ok(cut ? asked >= 1 : asked === 1, `${route} asked ${asked} times`);
  }
  assert.deepEqual(rig.fakes.asked(/^\/elsewhere\//), [], 'a redirect is never followed');
  assert.deepEqual(foreign(log, rig.fakes.origin), []);
  await context.close();
});

test('a silent service fails after 20 s on the page clock, and the same read answers on Try again', async () => {
  const { context, page } = await open(rig, { clock: true });
  rig.fakes.answer('/pagrel/api/v1/documents/slow', silent());
  await draw(page, [['doc', { id: 'slow' }]]);
  await until(page, () => window.__fetches.length === 1);
  await page.clock.runFor(19999);
  assert.equal((await states(page))[0].state, 'loading');
  await page.clock.runFor(1);
  await until(page, () => document.querySelector('#reply .kit-rw-data').getAttribute('data-kit-rw-state') === 'failed');
  assert.deepEqual(await states(page), [{ kind: 'doc', error: null, failure: null, state: 'failed', line: FAILED, retry: 1 }]);
  rig.fakes.answer('/pagrel/api/v1/documents/slow', json(200, DOC));
  await page.locator('.kit-rw-data-retry').click();
  await settled(page);
  assert.equal((await states(page))[0].state, 'drawn');
  await context.close();
});

test('identifiers from a reply enter an address as one encoded segment; bad ones, "." and ".." among them, are refused unasked', async () => {
  const { context, page } = await open(rig);
  const paths = [
    '/api/files/stat/b%2F..%2Fc/photos%2F..%2F..%2Fetc%20passwd%3Fx%23y',
    '/pagrel/api/v1/documents/..%2F..%2Fadmin%3Fx%3D1',
    '/board/api/card-actions/A%2FB%231',
    '/api/sketch/..%2Fs%20k.png?theme=light',
  ];
  rig.fakes.answer(paths[0], json(404, {}));
  rig.fakes.answer(paths[1], json(404, {}));
  rig.fakes.answer(paths[2], json(404, {}));
  rig.fakes.answer(paths[3].split('?')[0], json(404, {}));
  rig.fakes.answer('/api/me', json(200, { org_id: '..', org_slug: 'acme', member_id: 'm1' }));
  await draw(page, [
    ['image', { bucket: 'b/../c', key: 'photos/../../etc passwd?x#y', alt: 'x' }],
    ['doc', { id: '../../admin?x=1' }],
    ['card', { code: 'A/B#1' }],
    ['image', { sketch: '../s k', alt: 'x' }],
    ['meeting', { id: '../x' }],
    ['todo', { id: 'not-a-uuid' }],
    ['deploy', { app: uid(1), deployment: '../x' }],
    ['vyr', { id: '//evil.example' }],
    ['image', { bucket: 'b', key: 'k', sketch: 's' }],
    ['audio', { bucket: 'b' }],
    // "." and ".." are steps of the path however they are encoded: refused.
    ['doc', { id: '..' }],
    ['card', { code: '.' }],
    ['image', { bucket: '..', key: 'k', alt: 'x' }],
    ['image', { sketch: '..', alt: 'x' }],
    ['audio', { bucket: 'b', key: '..' }],
    // The viewer's organisation as the platform names it is checked too.
    ['vyr', { id: uid(9) }],
  ]);
  await settled(page);
  assert.deepEqual(rig.fakes.hits.filter((h) => !h.url.startsWith('/ui/')).map((h) => h.url).sort(), [...paths, '/api/me'].sort());
  const got = await states(page);
  assert.deepEqual(got.slice(0, 4).map((g) => g.state), ['denied', 'denied', 'denied', 'denied']);
  assert.deepEqual([got.at(-1).state, got.at(-1).line], ['failed', FAILED]);
  assert.deepEqual(
    got.slice(4, -1).map((g) => [g.error, g.failure]),
    [
      ['bad-id', 'This meeting could not be shown: it does not name a meeting.'],
      ['bad-id', 'This to-do could not be shown: it does not name a to-do.'],
      ['bad-id', 'This deploy could not be shown: it does not name a deploy.'],
      ['bad-id', 'This Vyr could not be shown: it does not name an app.'],
      ['bad-source', 'This image could not be shown: it must name either a stored file or a drawing.'],
      ['bad-source', 'This audio could not be shown: it does not name a stored sound.'],
      ['bad-id', 'This document could not be shown: it does not name a document.'],
      ['bad-id', 'This card could not be shown: it does not name a card.'],
      ['bad-source', 'This image could not be shown: it does not name a picture.'],
      ['bad-source', 'This image could not be shown: it does not name a picture.'],
      ['bad-source', 'This audio could not be shown: it does not name a stored sound.'],
    ],
  );
  await context.close();
});

test('meeting: status words, Join, the host and at most twelve invited names', async () => {
  const { context, page, log } = await open(rig);
  const statuses = [
    ['scheduled', 'Scheduled', 'Join'],
    ['live', 'Happening now', 'Join now'],
    ['processing', 'Ended', null],
    ['complete', 'Ended', null],
    ['complete_unrecorded', 'Ended', null],
    ['failed', 'Ended', null],
    ['ended', 'Ended', null],
    ['expired', 'Ended, nobody joined', null],
    ['cancelled', 'Cancelled', null],
    ['deleting', 'Deleted', null],
    ['deleted', 'Deleted', null],
    ['paused', 'Not open', null],
  ];
  const members = [
    { display_name: 'Host Person', member_id: 'h1' },
    { display_name: 'Bea', member_id: 'm1', already_seated: true },
    ...Array.from({ length: 12 }, (_, i) => ({ display_name: 'Guest ' + i, member_id: 'g' + i })),
  ];
  statuses.forEach(([status], i) => {
    const base = `/meet/api/v1/meetings/${uid(i)}`;
    rig.fakes.answer(base, json(200, {
      title: 'Weekly ' + status,
      scheduled_start: '2020-01-02T10:00:00Z',
      scheduled_end: '2020-01-02T11:00:00Z',
      status,
      host_name: 'Host Person',
      host_email: 'host@example.com',
      host_member_id: 'H1',
    }));
    rig.fakes.answer(base + '/members/directory', i === 0 ? json(200, { members }) : json(403, {}));
  });
  await draw(page, statuses.map((_, i) => ['meeting', { id: uid(i), title: 'Invitation' }]));
  await settled(page);
  const got = await page.evaluate(() =>
    [...document.querySelectorAll('#reply > [data-kit-rw]')].map((el) => ({
      title: el.querySelector('.kit-rw-head strong')?.textContent,
      status: el.querySelector('.kit-rw-meeting-status')?.textContent,
      join: el.querySelector('.kit-rw-meeting-join')?.textContent ?? null,
      href: el.querySelector('.kit-rw-meeting-join')?.getAttribute('href') ?? null,
      host: el.querySelector('.kit-rw-meeting-host')?.textContent,
      names: [...el.querySelectorAll('.kit-rw-meeting-people li')].map((li) => li.textContent),
      more: el.querySelector('.kit-rw-meeting > .kit-rw-more')?.textContent ?? null,
      when: el.querySelector('.kit-rw-meeting-when')?.textContent,
    })),
  );
  assert.deepEqual(got.map((g) => [g.status, g.join]), statuses.map(([, words, join]) => [words, join]));
  assert.equal(got[0].title, 'Invitation');
  assert.equal(got[0].href, `/meet/${uid(0)}`);
  assert.equal(got[0].host, 'Host: Host Person');
  assert.match(got[0].when, /^Jan 2, 2020, \d{1,2}:00 [AP]M \u2013 Jan 2, 2020, \d{1,2}:00 [AP]M$/);
  assert.equal(got[0].names.length, 12);
  assert.equal(got[0].names[0], 'Bea \u00B7 in the meeting');
  assert.ok(!got[0].names.includes('Host Person'));
  assert.equal(got[0].more, '1 more person not shown.');
  assert.deepEqual(got[1].names, [], 'a directory that is refused leaves the invitation standing');
  assert.deepEqual(foreign(log, rig.fakes.origin), []);
  await screenshots(page, 'meeting');
  await context.close();
});

test('image: a stored picture after its size, a drawing in the page theme, the limits', async () => {
  const { context, page, log } = await open(rig, { theme: 'dark' });
  const picture = png();
  rig.fakes.answer('/api/files/stat/pics/a.png', json(200, { size: picture.length }));
  rig.fakes.answer('/api/files/download/pics/a.png', bytes('image/png', picture));
  rig.fakes.answer('/api/files/stat/pics/big.png', json(200, { size: 25 * 1024 * 1024 + 1 }));
  rig.fakes.answer('/api/files/download/pics/big.png', bytes('image/png', picture));
  rig.fakes.answer('/api/files/stat/pics/page.html', json(200, { size: 10 }));
  rig.fakes.answer('/api/files/download/pics/page.html', text(200, '<script>window.__pwned=1</script>', 'text/html'));
  rig.fakes.answer('/api/sketch/flow.png', bytes('image/png', picture));
  await draw(page, [
    ['image', { bucket: 'pics', key: 'a.png', alt: 'A chart', title: 'Stored' }],
    ['image', { bucket: 'pics', key: 'big.png', alt: 'x' }],
    ['image', { bucket: 'pics', key: 'page.html', alt: 'x' }],
    ['image', { sketch: 'flow', alt: 'The flow' }],
  ]);
  await settled(page);
  const got = await states(page);
  assert.deepEqual(got.map((g) => [g.state, g.state === 'drawn' ? null : g.line]), [
    ['drawn', null],
    ['failed', 'This could not be shown: the picture is larger than 25 MiB.'],
    ['failed', FAILED],
    ['drawn', null],
  ]);
  assert.deepEqual(rig.fakes.asked(/big\.png/).map((h) => h.url), ['/api/files/stat/pics/big.png'], 'no download over the limit');
  const img = page.locator('#reply > [data-kit-rw]').first().locator('img');
  assert.match(await img.getAttribute('src'), /^data:image\/png;base64,/);
  assert.equal(await img.getAttribute('alt'), 'A chart');
  await page.locator('#reply .kit-rw-image-frame').first().click();
  assert.equal(await page.locator('#reply .kit-rw-image-frame').first().getAttribute('aria-expanded'), 'true');
  await page.locator('#reply .kit-rw-image-frame').first().click();
  assert.deepEqual(rig.fakes.asked(/^\/api\/sketch\//).map((h) => h.url), ['/api/sketch/flow.png?theme=dark']);
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  await until(page, () => window.__fetches.some((f) => f.url === '/api/sketch/flow.png?theme=light'));
  await settled(page);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(foreign(log, rig.fakes.origin), []);
  assert.deepEqual(log.errors, []);
  await screenshots(page, 'image');
  await context.close();
});

test('audio: the file is checked on drawing, the sound fetched on Play only', async () => {
  const { context, page, log } = await open(rig);
  const sound = wav();
  rig.fakes.answer('/api/files/stat/voice/m1.wav', json(200, { size: sound.length }));
  rig.fakes.answer('/api/files/download/voice/m1.wav', bytes('audio/wav', sound));
  rig.fakes.answer('/api/files/stat/voice/m2.wav', json(200, { size: sound.length }));
  rig.fakes.answer('/api/files/download/voice/m2.wav', json(403, {}));
  rig.fakes.answer('/api/files/stat/voice/big.wav', json(200, { size: 20 * 1024 * 1024 + 1 }));
  await draw(page, [
    ['audio', { bucket: 'voice', key: 'm1.wav', title: 'From Ada', text: 'Ship it\nafter lunch.', seconds: 65.4 }],
    ['audio', { bucket: 'voice', key: 'm2.wav', text: 'Second' }],
    ['audio', { bucket: 'voice', key: 'big.wav' }],
  ]);
  await settled(page);
  // The three checks go out at once, so they may arrive in any order.
  assert.deepEqual(rig.fakes.hits.filter((h) => h.url.startsWith('/api/')).map((h) => h.url).sort(), [
    '/api/files/stat/voice/big.wav',
    '/api/files/stat/voice/m1.wav',
    '/api/files/stat/voice/m2.wav',
  ]);
  const first = page.locator('#reply > [data-kit-rw]').first();
  assert.equal(await first.locator('.kit-rw-audio-length').textContent(), '1:05');
  assert.equal(await first.locator('.kit-rw-audio-words').textContent(), 'Ship it\nafter lunch.');
  assert.equal((await states(page))[2].line, 'This could not be shown: the recording is larger than 20 MiB.');
  await first.locator('.kit-rw-audio-play').click();
  await until(page, () => document.querySelector('#reply audio.kit-rw-audio-player'));
  assert.match(await first.locator('audio').getAttribute('src'), /^data:audio\/wav;base64,/);
  const second = page.locator('#reply > [data-kit-rw]').nth(1);
  await second.locator('.kit-rw-audio-play').click();
  await until(page, () => document.querySelectorAll('#reply .kit-rw-audio-note')[1].textContent !== 'Loading\u2026');
  assert.equal(await second.locator('.kit-rw-audio-note').textContent(), DENIED);
  assert.equal(await second.locator('.kit-rw-audio-play').isEnabled(), true);

  // One message plays at a time: playing a second one pauses the first.
  await draw(page, [['audio', { bucket: 'voice', key: 'm1.wav', text: 'Again' }]]);
  await settled(page);
  await until(page, () => !document.querySelector('#reply audio.kit-rw-audio-player').paused);
  await page.locator('#reply > [data-kit-rw]').last().locator('.kit-rw-audio-play').click();
  await until(page, () => document.querySelectorAll('#reply audio.kit-rw-audio-player').length === 2);
  await until(page, () => !document.querySelectorAll('#reply audio.kit-rw-audio-player')[1].paused);
  assert.equal(await page.evaluate(() => document.querySelector('#reply audio.kit-rw-audio-player').paused), true);
  assert.deepEqual(foreign(log, rig.fakes.origin), []);
  await screenshots(page, 'audio');
  await context.close();
});

test('doc: the body reduced to the words a reader sees, the trash, an empty body', async () => {
  const { context, page } = await open(rig);
  const body = [
    '# Release **plan**',
    '',
    'We ship on <b>Friday</b> &amp; then [rest](http://evil.example). ![diagram](http://evil.example/p.png)',
    '',
    '```',
    'code is left out',
    '```',
    '',
    '- one',
    '- two',
    '- three',
    '- four',
    '- five',
    '- six',
    '',
    'Not shown: the fourth block.',
  ].join('\n');
  rig.fakes.answer('/pagrel/api/v1/documents/p1', json(200, { title: 'Plan', updated_at: '2020-01-02', updated_by_name: 'Ada', body_md: body }));
  rig.fakes.answer('/pagrel/api/v1/documents/p2', json(200, { title: 'Old', trashed_at: '2020-02-02T00:00:00Z', body_md: '' }));
  rig.fakes.answer('/pagrel/api/v1/documents/p3', json(200, { title: 'Long', body_md: 'word '.repeat(400) }));
  await draw(page, [['doc', { id: 'p1' }], ['doc', { id: 'p2' }], ['doc', { id: 'p3' }]]);
  await settled(page);
  const got = await page.evaluate(() =>
    [...document.querySelectorAll('#reply > [data-kit-rw]')].map((el) => ({
      title: el.querySelector('.kit-rw-doc-title').textContent,
      edited: el.querySelector('.kit-rw-doc-edited')?.textContent ?? null,
      trashed: el.querySelector('.kit-rw-doc-trashed')?.textContent ?? null,
      blocks: [...el.querySelectorAll('.kit-rw-doc-preview > *')].map((b) =>
        b.tagName === 'UL' ? [...b.children].map((li) => li.textContent) : b.textContent,
      ),
      empty: el.querySelector('.kit-rw-doc-empty')?.textContent ?? null,
      open: [el.querySelector('.kit-rw-doc-open').textContent, el.querySelector('.kit-rw-doc-open').getAttribute('href')],
    })),
  );
  assert.deepEqual(got[0].blocks, ['Release plan', 'We ship on Friday then rest.', ['one', 'two', 'three', 'four', 'five']]);
  assert.equal(got[0].edited, 'Edited Jan 2, 2020 by Ada');
  assert.deepEqual(got[0].open, ['Open in Pagrel', '/pagrel/d/p1']);
  assert.equal(got[1].trashed, 'In the trash');
  assert.equal(got[1].empty, 'Nothing written yet.');
  assert.equal(got[2].blocks.length, 1);
  assert.equal(got[2].blocks[0].length, 520);
  assert.ok(got[2].blocks[0].endsWith('\u2026'));
  assert.equal(await page.locator('#reply img, #reply a[href^="http"]').count(), 0);
  await screenshots(page, 'doc');
  await context.close();
});

test('vyr: audience words, a new tab without the frames meta, a sandboxed frame only after Open with it', async () => {
  const { context, page, log } = await open(rig);
  rig.fakes.answer('/api/me', json(200, { org_id: 'o1', org_slug: 'acme' }));
  const apps = [
    [uid(1), { vyr: { name: 'hello', audience: 'members' }, version: 3 }],
    [uid(2), { vyr: { name: 'open', audience: 'public' } }],
    [uid(3), { vyr: { name: 'guests', audience: 'invited', disabled_at: '2020-01-01T00:00:00Z' } }],
    [uid(4), { vyr: { name: 'bad.name/x', audience: 'members' } }],
  ];
  for (const [id, answer] of apps) rig.fakes.answer(`/v1/orgs/o1/vyrs/${id}`, json(200, answer));
  await draw(page, apps.map(([id]) => ['vyr', { id, about: 'Our ' + HOSTILE[0] }]));
  await settled(page);
  const got = await page.evaluate(() =>
    [...document.querySelectorAll('#reply > [data-kit-rw]')].map((el) => ({
      name: el.querySelector('.kit-rw-vyr-name')?.textContent ?? null,
      version: el.querySelector('.kit-rw-vyr-version')?.textContent ?? null,
      audience: el.querySelector('.kit-rw-vyr-audience')?.textContent ?? null,
      off: el.querySelector('.kit-rw-vyr-off')?.textContent ?? null,
      open: el.querySelector('a.kit-rw-vyr-open') ? [el.querySelector('a.kit-rw-vyr-open').href, el.querySelector('a.kit-rw-vyr-open').rel, el.querySelector('a.kit-rw-vyr-open').target] : null,
      line: el.querySelector('.kit-rw-data-line')?.textContent ?? null,
    })),
  );
  assert.deepEqual(got[0], {
    name: 'hello',
    version: 'Version 3',
    audience: 'Members of your org',
    off: null,
    open: ['https://hello.acme.morvane-apps.host/', 'noopener noreferrer nofollow', '_blank'],
    line: null,
  });
  assert.equal(got[1].audience, 'Anyone with the address');
  assert.deepEqual([got[2].audience, got[2].off, got[2].open], ['Invited people', 'This app is turned off.', null]);
  assert.equal(got[3].line, 'This could not be shown: the app has no address.');

  // A page that announces the organisation's app domain frames the app,
  // but loads nothing from it before Open.
  await page.evaluate(() => {
    const meta = document.createElement('meta');
    meta.name = 'morvane-vyr-frames';
    meta.content = 'acme.morvane-apps.host';
    document.head.appendChild(meta);
  });
  const asked = [];
  await page.route('https://hello.acme.morvane-apps.host/**', (route) => {
    asked.push(route.request().url());
    return route.fulfill({ status: 200, contentType: 'text/html', body: '<p>app</p>' });
  });
  await draw(page, [['vyr', { id: uid(1) }]]);
  await settled(page);
  const piece = page.locator('#reply > [data-kit-rw]').last();
  assert.equal(await piece.locator('iframe').count(), 0);
  assert.deepEqual(asked, []);
  await piece.locator('button.kit-rw-vyr-open').click();
  const frame = piece.locator('iframe.kit-rw-vyr-frame');
  assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts allow-forms allow-same-origin');
  assert.equal(await frame.getAttribute('referrerpolicy'), 'no-referrer');
  assert.equal(await frame.getAttribute('src'), 'https://hello.acme.morvane-apps.host/');
  await piece.locator('.kit-rw-vyr-full').click();
  assert.equal(await piece.locator('.kit-rw-vyr--full').count(), 1);
  await piece.locator('.kit-rw-vyr-full').click();
  assert.deepEqual(foreign(log, rig.fakes.origin).filter((r) => !r.url.startsWith('https://hello.acme.morvane-apps.host/')), []);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.evaluate(() => document.querySelector('#reply > [data-kit-rw]:last-child iframe').remove());
  await screenshots(page, 'vyr');
  await context.close();
});

test('card: facts, a confirmed change posted as the viewer with its header, the answer drawn', async () => {
  const { context, page } = await open(rig);
  const card = {
    id: 'st-1',
    code: 'BRD-7',
    title: 'Fix the login',
    status: 'in_review',
    lane: 'now',
    checks: { done: 2, total: 3 },
    approved: true,
    may: true,
    actions: [
      { action: 'approve', label: 'Approve' },
      { action: 'move', label: 'Move to done', target: 'done', confirm: 'Move this card to done?' },
    ],
  };
  rig.fakes.answer('/board/api/card-actions/BRD-7', (req, res, body) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    if (req.method === 'POST') res.end(JSON.stringify({ ok: true, message: 'Moved.', card: { ...card, status: 'done', actions: [] } }));
    else res.end(JSON.stringify({ card }));
  });
  rig.fakes.answer('/board/api/card-actions/BRD-8', (req, res) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    if (req.method === 'POST') res.end(JSON.stringify({ ok: false, error: { message: 'The card moved on.' } }));
    else res.end(JSON.stringify({ ...card, code: 'BRD-8', may: true }));
  });
  rig.fakes.answer('/board/api/events', (req, res) => {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    res.write(': open\n\n');
  });
  await draw(page, [['card', { code: 'BRD-7' }], ['card', { id: 'BRD-8' }]]);
  await settled(page);
  const first = page.locator('#reply > [data-kit-rw]').first();
  assert.equal(await first.locator('.kit-rw-card-facts').textContent(), 'in review \u00B7 in now \u00B7 2 of 3 checks done \u00B7 approved');
  assert.deepEqual(await first.locator('.kit-rw-card-action').allTextContents(), ['Approve', 'Move to done']);
  assert.equal(await first.locator('.kit-rw-card-open').getAttribute('href'), '/board/cards/st-1');
  await first.locator('.kit-rw-card-action').nth(1).click();
  assert.equal(await first.locator('.kit-rw-card-confirm p').textContent(), 'Move this card to done?');
  await first.locator('.kit-rw-card-no').click();
  assert.equal(rig.fakes.asked(/card-actions/).filter((h) => h.method === 'POST').length, 0, 'Cancel posts nothing');
  await first.locator('.kit-rw-card-action').nth(1).click();
  await first.locator('.kit-rw-card-yes').click();
  await until(page, () => document.querySelector('#reply .kit-rw-card-note')?.textContent === 'Moved.');
  const [post] = rig.fakes.asked(/card-actions\/BRD-7/).filter((h) => h.method === 'POST');
  assert.deepEqual(JSON.parse(post.body), { action: 'move', from: 'in_review', target: 'done' });
  assert.equal(post.headers['x-requested-with'], 'morvane-card-widget');
  assert.equal(post.headers['content-type'], 'application/json');
  assert.equal(await first.locator('.kit-rw-card-facts').textContent(), 'done \u00B7 in now \u00B7 2 of 3 checks done \u00B7 approved');
  assert.equal(await first.locator('.kit-rw-card-action').count(), 0);
  const second = page.locator('#reply > [data-kit-rw]').nth(1);
  await second.locator('.kit-rw-card-action').first().click();
  await until(page, () => document.querySelectorAll('#reply .kit-rw-card-note')[1]?.textContent === 'The card moved on.');
  await screenshots(page, 'card');
  await context.close();
});

test('todo: the presses each state offers, a press posted as the viewer and read again', async () => {
  const { context, page } = await open(rig);
  rig.fakes.answer('/api/me', json(200, { member_id: 'me-1' }));
  rig.fakes.answer('/api/todos/stream', (req, res) => {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    res.write(': open\n\n');
  });
  const todos = [
    [{ title: 'Open', status: 'ready' }, ['Claim', 'Done']],
    [{ title: 'Mine', status: 'claimed', claim_active: true, claimed_by_member_id: 'ME-1', claimed_by_label: 'Me' }, ['Release', 'Done']],
    [{ title: 'Theirs', status: 'claimed', claim_active: true, claimed_by_member_id: 'm-2', claimed_by_label: 'Bo' }, []],
    [{ title: 'Expired claim', claim_active: false, claimed_by_member_id: 'm-2' }, ['Claim', 'Done']],
    [{ title: 'Blocked', blocked_by: ['x'] }, []],
    [{ title: 'Done', status: 'done', completed_at: '2020-01-02T12:00:00Z', completed_by_member_id: 'me-1' }, []],
  ];
  todos.forEach(([todo], i) => rig.fakes.answer(`/api/todos/${uid(i)}`, json(200, { todo })));
  let claimed = false;
  rig.fakes.answer(`/api/todos/${uid(0)}`, (req, res) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(claimed ? { ...todos[1][0], title: 'Open' } : todos[0][0]));
  });
  rig.fakes.answer(`/api/todos/${uid(0)}/claim`, (req, res) => {
    claimed = true;
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end('{"ok":true}');
  });
  await draw(page, todos.map((_, i) => ['todo', { id: uid(i), title: 'ignored' }]));
  await settled(page);
  const got = await page.evaluate(() =>
    [...document.querySelectorAll('#reply > [data-kit-rw]')].map((el) => ({
      head: el.querySelector('.kit-rw-head') ? 'has a head' : null,
      presses: [...el.querySelectorAll('.kit-rw-todo-actions button')].map((b) => b.textContent),
      who: el.querySelector('.kit-rw-todo-who')?.textContent ?? null,
      facts: el.querySelector('.kit-rw-todo-facts')?.textContent ?? null,
    })),
  );
  assert.deepEqual(got.map((g) => g.presses), todos.map(([, presses]) => presses));
  assert.ok(got.every((g) => g.head === null), 'a to-do reads nothing but its id');
  assert.equal(got[1].who, 'Claimed by you');
  assert.equal(got[2].who, 'Claimed by Bo');
  assert.equal(got[4].facts, 'Blocked');
  assert.match(got[5].facts, /^done \u00B7 Done Jan 2, 2020, \d{1,2}:00 [AP]M by you$/);
  await page.locator('#reply > [data-kit-rw]').first().locator('.kit-rw-todo-claim').click();
  await until(page, () => document.querySelector('#reply .kit-rw-todo-release'));
  const [post] = rig.fakes.asked(/\/claim$/);
  assert.deepEqual([post.method, post.body, post.headers['content-type']], ['POST', '{}', 'application/json']);
  await screenshots(page, 'todo');
  await context.close();
});

test('hostile answers and data of every data kind stay text: nothing runs, nothing loads from elsewhere', async () => {
  const { context, page, log } = await open(rig);
  const h = (i) => HOSTILE[i % HOSTILE.length];
  rig.fakes.answer('/api/me', json(200, { org_id: 'o1', org_slug: 'acme', member_id: h(0) }));
  rig.fakes.answer(`/meet/api/v1/meetings/${uid(1)}`, json(200, { title: h(0), status: h(1), host_name: h(2), scheduled_start: h(3) }));
  rig.fakes.answer(`/meet/api/v1/meetings/${uid(1)}/members/directory`, json(200, HOSTILE.map((x, i) => ({ display_name: x, member_id: 'x' + i }))));
  rig.fakes.answer('/pagrel/api/v1/documents/h', json(200, { title: h(4), updated_by_name: h(5), updated_at: h(6), body_md: HOSTILE.join('\n\n') }));
  rig.fakes.answer(`/v1/orgs/o1/vyrs/${uid(2)}`, json(200, { vyr: { name: 'app', audience: h(7) }, version: h(8) }));
  rig.fakes.answer(`/api/apps/${uid(3)}/detail`, json(200, { display_name: h(9), deployments: [{ id: uid(4), status: h(10), step: h(11), created_at: h(0) }] }));
  rig.fakes.answer(`/apps/${uid(3)}/logs/data`, text(200, HOSTILE.join('\n')));
  rig.fakes.answer('/board/api/card-actions/h', json(200, { id: h(1), code: h(2), title: h(3), status: h(4), lane: h(5), actions: [{ action: 'x', label: h(6), confirm: h(7) }] }));
  rig.fakes.answer('/board/api/events', json(404, {}));
  rig.fakes.answer('/api/todos/stream', json(404, {}));
  rig.fakes.answer(`/api/todos/${uid(5)}`, json(200, { title: h(8), status: h(9), lane: h(10), claim_active: true, claimed_by_label: h(11), claimed_by_member_id: 'z', due_at: h(0) }));
  rig.fakes.answer('/api/files/stat/b/k', json(200, { size: 10 }));
  await draw(page, [
    ['meeting', { id: uid(1), title: h(0) }],
    ['doc', { id: 'h', title: h(1) }],
    ['vyr', { id: uid(2), about: h(2), title: h(3) }],
    ['deploy', { app: uid(3), title: h(4) }],
    ['card', { code: 'h', title: h(5) }],
    ['todo', { id: uid(5) }],
    ['image', { bucket: 'b', key: 'k', alt: h(0), title: h(6) }],
    ['audio', { bucket: 'b', key: 'k', title: h(7), text: HOSTILE.join('\n') }],
  ]);
  await settled(page);
  const got = await states(page);
  assert.deepEqual(got.map((g) => g.kind), ['meeting', 'doc', 'vyr', 'deploy', 'card', 'todo', 'image', 'audio']);
  assert.equal(await page.locator('#reply > [data-kit-rw]').first().locator('.kit-rw-meeting-title').textContent(), HOSTILE[0]);
  assert.equal(await page.locator('#reply .kit-rw-audio-words').textContent(), HOSTILE.join('\n'));
  await page.locator('#reply .kit-rw-card-action').click();
  assert.equal(await page.locator('#reply .kit-rw-card-confirm p').textContent(), HOSTILE[7]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll('#reply script, #reply iframe, #reply svg, #reply style, #reply link, #reply img')].map((e) => e.outerHTML)),
    [],
  );
  // The one address off the page is the app's own, built from its checked name.
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll('#reply a')].map((a) => a.href).filter((h) => !h.startsWith(location.origin))),
    ['https://app.acme.morvane-apps.host/'],
  );
  assert.deepEqual(foreign(log, rig.fakes.origin), []);
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('reading as the viewer: only a path of the page\'s own origin is asked, the rest refused unasked', async () => {
  const { context, page, log } = await open(rig);
  rig.fakes.answer('/own/data', json(200, { fine: true }));
  rig.fakes.answer('/own/post', (req, res, body) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ method: req.method, body: JSON.parse(body.toString()) }));
  });
  // The kit arrives with the first kind the page draws.
  await draw(page, [['buttons', ['Fine']]]);
  const got = await page.evaluate(async () => {
    const w = window.MorvaneReplyWidgets;
    const refused = [];
    for (const path of ['//evil.example/x', 'https://evil.example/x', '/\\evil.example/x', 'relative/x', '', '\\evil', null]) {
      refused.push((await w.fetchAsViewer(path)).state);
    }
    const kit = w.kit;
    const shown = kit.viewerBody(document, () => kit.asViewer('//evil.example/y'), () => null);
    await shown.reload();
    return {
      refused,
      line: [shown.body.getAttribute('data-kit-rw-state'), shown.body.textContent],
      own: await w.fetchAsViewer('/own/data'),
      sent: await w.sendAsViewer('/own/post', { a: 1 }),
      text: await kit.asViewer('/own/data', { as: 'text' }),
    };
  });
  assert.deepEqual(got.refused, ['refused', 'refused', 'refused', 'refused', 'refused', 'refused', 'refused']);
  assert.deepEqual(got.line, ['failed', 'This could not be shown.']);
  assert.deepEqual(got.own, { state: 'ok', data: { fine: true } });
  assert.deepEqual(got.sent, { state: 'ok', data: { method: 'POST', body: { a: 1 } } });
  assert.deepEqual(got.text, { state: 'ok', data: '{"fine":true}' });
  assert.equal(rig.fakes.asked(/^\/own\/data$/)[1].headers.accept, 'text/plain');
  assert.deepEqual(rig.fakes.hits.filter((h) => !h.url.startsWith('/ui/')).map((h) => h.url), ['/own/data', '/own/post', '/own/data']);
  assert.deepEqual(foreign(log, rig.fakes.origin), []);
  await context.close();
});
