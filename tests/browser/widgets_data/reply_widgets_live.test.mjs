// Real-browser tests of what the data reply widgets follow over time, on
// playwright's page clock against the loopback fakes: the live change
// streams (one per path for the page, one read 300 ms after a burst for the
// widgets the events name, a dropped stream reopened after 5 s doubling,
// the wait starting over once a stream has stayed open 60 s, the stream
// closed when no widget is left) and a deploy followed until it ends,
// with its log read per step and its secrets hidden.
//
//   node reply_widgets_live.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventStream, json, text } from '../platform_fakes.mjs';
import { dataRig, draw, open, screenshots, settled, states, until } from './data_rig.mjs';

const rig = dataRig('node reply_widgets_live.test.mjs SERVER_EXECUTABLE');
const uid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

function reads(page, path) {
  return page.evaluate((p) => window.__fetches.filter((f) => f.url === p).length, path);
}

function streams(page) {
  return page.evaluate(() => window.__streams.map((s) => ({ ...s })));
}

test('to-dos follow one stream per page: a burst naming a to-do reads it once, 300 ms later', async () => {
  const { context, page } = await open(rig, { clock: true });
  const stream = eventStream();
  rig.fakes.answer('/api/todos/stream', stream);
  rig.fakes.answer('/api/me', json(200, { member_id: 'me' }));
  for (const n of [1, 2]) rig.fakes.answer(`/api/todos/${uid(n)}`, json(200, { title: 'To-do ' + n }));
  await draw(page, [['todo', { id: uid(1) }], ['todo', { id: uid(2) }], ['todo', { id: uid(1) }]]);
  await settled(page);
  await until(page, () => window.__streams.length === 1 && window.__streams[0].opens === 1);
  assert.deepEqual(await streams(page), [{ url: '/api/todos/stream', opens: 1, errors: 0, closed: false, delivered: 0 }]);
  const one = `/api/todos/${uid(1)}`;
  const two = `/api/todos/${uid(2)}`;
  assert.deepEqual([await reads(page, one), await reads(page, two)], [2, 1]);

  // Events of another to-do, of an event type not followed, or without the
  // field read nothing; a burst naming the first (in any case) reads each of
  // its widgets once, 300 ms after the first event.
  stream.send('todo.updated', { todo_id: uid(9) });
  stream.send('todo.unknown_kind', { todo_id: uid(2) });
  stream.send('todo.updated', { id: uid(2) });
  stream.send('todo.claimed', { todo_id: uid(1).toUpperCase() });
  stream.send('todo.updated', { todo_id: uid(1) });
  stream.send('todo.due', { todo_id: uid(1) });
  await until(page, () => window.__streams[0].delivered === 5);
  await page.clock.runFor(299);
  assert.deepEqual([await reads(page, one), await reads(page, two)], [2, 1]);
  await page.clock.runFor(1);
  await until(page, (p) => window.__fetches.filter((f) => f.url === p).length === 4, one);
  await page.clock.runFor(5000);
  assert.deepEqual([await reads(page, one), await reads(page, two)], [4, 1]);
  await context.close();
});

test('a dropped stream opens again after 5 s, doubling up to 300 s, starting over once it stayed open 60 s; each widget reads on reopening', async () => {
  const { context, page } = await open(rig, { clock: true });
  const stream = eventStream();
  rig.fakes.answer('/api/todos/stream', stream);
  rig.fakes.answer('/api/me', json(200, { member_id: 'me' }));
  rig.fakes.answer(`/api/todos/${uid(1)}`, json(200, { title: 'Follow me' }));
  await draw(page, [['todo', { id: uid(1) }]]);
  await settled(page);
  await until(page, () => window.__streams.length === 1 && window.__streams[0].opens === 1);
  const path = `/api/todos/${uid(1)}`;

  // (wait before reopening, how long the reopened stream stays up first)
  const drops = [
    [5000, 0],
    [10000, 0],
    [20000, 59000],
    [5000, 60000],
    [10000, 0],
    [20000, 0],
    [40000, 0],
    [80000, 0],
    [160000, 0],
    [300000, 0],
    [300000, 0],
  ];
  let opened = 1;
  for (const [wait, up] of drops) {
    if (up) await page.clock.runFor(up);
    const before = await reads(page, path);
    stream.drop();
    await until(page, (n) => window.__streams[n - 1].errors === 1 && window.__streams[n - 1].closed, opened);
    await page.clock.runFor(wait - 1);
    assert.equal((await streams(page)).length, opened, `no stream before ${wait} ms`);
    await page.clock.runFor(1);
    await until(page, (n) => window.__streams.length === n + 1 && window.__streams[n].opens === 1, opened);
    opened += 1;
    await until(page, ([p, n]) => window.__fetches.filter((f) => f.url === p).length === n, [path, before + 1]);
  }
  assert.equal(stream.connections, opened);
  await context.close();
});

test('a stream closes when its last widget leaves the page, or when a drawn widget never arrives', async () => {
  const { context, page } = await open(rig, { clock: true });
  const stream = eventStream();
  rig.fakes.answer('/api/todos/stream', stream);
  rig.fakes.answer('/api/me', json(200, { member_id: 'me' }));
  rig.fakes.answer(`/api/todos/${uid(1)}`, json(200, { title: 'One' }));
  await draw(page, [['todo', { id: uid(1) }], ['todo', { id: uid(1) }]]);
  await settled(page);
  await until(page, () => window.__streams.length === 1 && window.__streams[0].opens === 1);
  await page.evaluate(() => document.querySelector('#reply > [data-kit-rw]').remove());
  assert.equal((await streams(page))[0].closed, false, 'one widget is still on the page');
  await page.evaluate(() => document.querySelector('#reply > [data-kit-rw]').remove());
  await until(page, () => window.__streams[0].closed);

  // A piece drawn but never put on the page lets its stream go after a minute.
  await page.evaluate(() => {
    window.__kept = window.MorvaneReplyWidgets.renderFence('widget:todo', JSON.stringify({ id: '00000000-0000-4000-8000-000000000001' }), document);
  });
  await until(page, () => window.__streams.length === 2 && window.__streams[1].opens === 1);
  await page.clock.runFor(59000);
  assert.equal((await streams(page))[1].closed, false);
  await page.clock.runFor(1000);
  await until(page, () => window.__streams[1].closed);
  await context.close();
});

test('cards follow the board stream by story id', async () => {
  const { context, page } = await open(rig, { clock: true });
  const stream = eventStream();
  rig.fakes.answer('/board/api/events', stream);
  let title = 'First';
  rig.fakes.answer('/board/api/card-actions/BRD-1', (req, res) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ card: { id: 'story-1', code: 'BRD-1', title, status: 'open', actions: [] } }));
  });
  await draw(page, [['card', { code: 'BRD-1' }]]);
  await settled(page);
  await until(page, () => window.__streams.length === 1 && window.__streams[0].opens === 1);
  assert.equal((await streams(page))[0].url, '/board/api/events');
  title = 'Second';
  stream.send('story_transition', { story_id: 'STORY-1' });
  await until(page, () => window.__streams[0].delivered === 1);
  await page.clock.runFor(300);
  await until(page, () => document.querySelector('#reply .kit-rw-card-title').textContent === 'Second');
  await context.close();
});

test('a deploy is followed every 3 s (15 s hidden), its log read per step and at the end, then left', async () => {
  const { context, page } = await open(rig, { clock: true });
  const app = uid(7);
  const steps = [
    ['requested', 'queued'],
    ['building', 'npm ci'],
    ['building', 'npm ci'],
    ['deploying', 'rolling out'],
    ['live', 'done'],
  ];
  let at = 0;
  rig.fakes.answer(`/api/apps/${app}/detail`, (req, res) => {
    const [status, step] = steps[Math.min(at, steps.length - 1)];
    at += 1;
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({
      display_name: 'Shop',
      deployments: [
        { id: uid(8), status, step, created_at: '2026-03-04T10:00:30Z' },
        { id: uid(6), status: 'live', step: 'done', created_at: '2026-03-03T10:00:00Z' },
      ],
    }));
  });
  const log = [
    'starting',
    'DATABASE_URL=postgres://shop:hunter2@db/shop',
    'Authorization: Bearer abcdefghijklmnop123',
    'api_key=sk-live-1234567890abcdefgh',
    'token: ghp_abcdefghijklmnopqrstu',
    'aws AKIAABCDEFGHIJKLMNOP',
    'jwt eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl',
    'password = "correct horse"',
    'ready on :8080',
  ].join('\n');
  rig.fakes.answer(`/apps/${app}/logs/data`, text(200, log));
  await draw(page, [['deploy', { app, title: 'Deploying the shop' }]]);
  await settled(page);
  const status = () => page.locator('#reply .kit-rw-deploy-status').textContent();
  const details = () => rig.fakes.asked(new RegExp(`^/api/apps/${app}/detail$`)).length;
  const logs = () => rig.fakes.asked(new RegExp(`^/apps/${app}/logs/data\\?lines=10$`)).length;
  assert.equal(await status(), 'Waiting to start');
  assert.deepEqual([details(), logs()], [1, 1]);
  const words = ['Building', 'Building', 'Starting the app', 'Live'];
  const logReads = [2, 2, 3, 4];
  for (let i = 0; i < words.length; i++) {
    await page.clock.runFor(2999);
    assert.equal(details(), i + 1, 'not before 3 s');
    await page.clock.runFor(1);
    await until(page, (w) => document.querySelector('#reply .kit-rw-deploy-status')?.textContent === w, words[i]);
    // Two steps in a row read "Building", so the status alone does not say
    // the second ask came: wait for the asks themselves.
    await rig.fakes.waitAsked(new RegExp(`^/api/apps/${app}/detail$`), i + 2);
    await rig.fakes.waitAsked(new RegExp(`^/apps/${app}/logs/data\\?lines=10$`), logReads[i]);
    await page.evaluate(() => 0);
    assert.deepEqual([details(), logs()], [i + 2, logReads[i]]);
  }
  // Ended: nothing more is asked.
  await page.clock.runFor(60000);
  assert.deepEqual([details(), logs()], [5, 4]);
  const shown = await page.locator('#reply .kit-rw-deploy-log code').textContent();
  assert.deepEqual(shown.split('\n'), [
    'Authorization: Bearer [hidden]',
    'api_key=[hidden]',
    'token: [hidden]',
    'aws [hidden]',
    'jwt [hidden]',
    'password = "[hidden]"',
    'ready on :8080',
  ].slice(-6));
  assert.ok(!shown.includes('hunter2') && !shown.includes('correct horse'));
  assert.equal(await page.locator('#reply .kit-rw-deploy-open').getAttribute('href'), `/apps/${app}`);
  await screenshots(page, 'deploy');

  // A hidden tab asks every 15 s.
  at = 0;
  await page.evaluate(() => Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' }));
  await draw(page, [['deploy', { app, deployment: uid(8) }]]);
  await settled(page);
  const start = details();
  await page.clock.runFor(3000);
  assert.equal(details(), start);
  await page.clock.runFor(12000);
  await until(page, () => document.querySelectorAll('#reply .kit-rw-deploy-status')[1]?.textContent === 'Building');
  assert.equal(details(), start + 1);
  await context.close();
});

test('a deploy stops after five failed asks in a row, on a refusal, and names a deploy it cannot find', async () => {
  const { context, page } = await open(rig, { clock: true });
  const flaky = uid(1);
  const refused = uid(2);
  let flakyAsks = 0;
  rig.fakes.answer(`/api/apps/${flaky}/detail`, (req, res) => {
    flakyAsks += 1;
    if (flakyAsks > 1) {
      res.writeHead(502);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ deployments: [{ id: uid(3), status: 'building', step: 'x' }] }));
  });
  let refusedAsks = 0;
  rig.fakes.answer(`/api/apps/${refused}/detail`, (req, res) => {
    refusedAsks += 1;
    res.writeHead(refusedAsks > 1 ? 401 : 200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ deployments: [{ id: uid(3), status: 'building', step: 'x' }] }));
  });
  const many = Array.from({ length: 21 }, (_, i) => ({ id: uid(100 + i), status: 'live', created_at: `2026-01-${String(i + 1).padStart(2, '0')}T00:00:00Z` }));
  rig.fakes.answer(`/api/apps/${uid(4)}/detail`, json(200, { deployments: many }));
  rig.fakes.answer(`/api/apps/${uid(5)}/detail`, json(200, { deployments: [] }));
  await draw(page, [
    ['deploy', { app: flaky }],
    ['deploy', { app: refused }],
    ['deploy', { app: uid(4), deployment: uid(100) }],
    ['deploy', { app: uid(4), deployment: uid(101) }],
    ['deploy', { app: uid(5) }],
  ]);
  await settled(page);
  // The widget sets its next 3 s timer once it has handled an answer, so
  // the clock moves only after each answer is in, never while one is on
  // its way (the timer would then be set after the move and never fire).
  for (let i = 0; i < 5; i++) {
    await page.clock.runFor(3000);
    await until(page, (n) => window.__answered.filter((url) => url.endsWith('000000000001/detail')).length === n, i + 2);
  }
  await until(page, () => document.querySelector('#reply .kit-rw-data').getAttribute('data-kit-rw-state') === 'failed');
  await until(page, () => document.querySelectorAll('#reply .kit-rw-data')[1].getAttribute('data-kit-rw-state') === 'denied');
  await page.clock.runFor(60000);
  assert.equal(flakyAsks, 6, 'four failed asks keep the drawing, the fifth ends it');
  assert.equal(refusedAsks, 2, 'a refusal ends it');
  const got = await states(page);
  assert.deepEqual(got.map((g) => [g.state, g.state === 'drawn' ? null : g.line, g.retry]), [
    ['failed', 'Could not load this. Try again.', 1],
    ['denied', 'This is not available to you.', 0],
    ['failed', 'This could not be shown: this deploy is not among the app\u2019s 20 newest.', 0],
    ['drawn', null, 0],
    ['failed', 'This could not be shown: the app has no deploys yet.', 0],
  ]);
  await context.close();
});

test('a deploy that still runs after 45 minutes is left', async () => {
  const { context, page } = await open(rig, { clock: true });
  const app = uid(9);
  rig.fakes.answer(`/api/apps/${app}/detail`, json(200, { deployments: [{ id: uid(1), status: 'building', step: 'slow' }] }));
  rig.fakes.answer(`/apps/${app}/logs/data`, text(200, 'still building'));
  await draw(page, [['deploy', { app }]]);
  await settled(page);
  const details = () => rig.fakes.asked(new RegExp(`^/api/apps/${app}/detail$`)).length;
  await page.clock.runFor(3000);
  await until(page, (p) => window.__fetches.filter((f) => f.url === p).length === 2, `/api/apps/${app}/detail`);
  assert.equal(await page.locator('#reply .kit-rw-deploy-status').getAttribute('data-following'), 'yes');
  await page.clock.fastForward(45 * 60 * 1000);
  await until(page, (p) => window.__fetches.filter((f) => f.url === p).length === 3, `/api/apps/${app}/detail`);
  await until(page, () => document.querySelector('#reply .kit-rw-deploy-status').getAttribute('data-following') === 'no');
  await page.clock.runFor(60000);
  assert.equal(details(), 3);
  await context.close();
});
