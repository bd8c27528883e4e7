// The event source carried on a WebSocket (`TessalineEventSocket` of
// app.js), in chromium on a session page of the page host rig, against
// sockets the test answers itself: it reads the event-stream text as an
// event source does wherever the socket's messages happen to split it, and
// it ends as its owners expect (an `error` and CLOSED when the socket ends,
// nothing after its own `close`).
//
//   node event_socket.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { failures, record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(5, 'node event_socket.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER');

const MACHINE = '10000000-0000-4000-8000-000000000001';
const SESSION_PAGE = `/tessalines/${MACHINE}/sessions/api-client/chat`;
const ADDRESS = '/tessalines/test/sessions/x/events/stream?after=4';

// Opens a socket object on ADDRESS answered by a test socket that sends
// `messages` one by one and then ends (unless `hold`); resolves with what the
// page's listeners saw: the events with their name, data and id, and the
// `error` and its readyState.
async function seen(messages, { hold = false } = {}) {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const log = record(page);
  await page.goto(`${rig.server.origin}${SESSION_PAGE}`);
  await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached' });
  // The page's close of the socket, as the test's end sees it.
  let closedByPage;
  const pageClosed = new Promise((done) => (closedByPage = done));
  await page.routeWebSocket(/\/tessalines\/test\/sessions\/x\/events\/stream\?after=4$/, (socket) => {
    socket.onClose(() => closedByPage());
    for (const message of messages) socket.send(message);
    if (!hold) socket.close();
  });
  let got = await page.evaluate(
    ({ address, names, hold }) =>
      new Promise((resolve) => {
        const source = new window.TessalineEventSocket(address);
        const events = [];
        window.__heard = events;
        const end = () => resolve({ url: source.url, events, state: source.readyState });
        source.onopen = () => events.push(['open', source.readyState]);
        source.onmessage = (e) => events.push(['message', e.data, e.lastEventId]);
        for (const name of names) source.addEventListener(name, (e) => events.push([name, e.data, e.lastEventId]));
        source.onerror = () => {
          events.push(['error', source.readyState]);
          end();
        };
        if (hold) {
          source.addEventListener('last', () => {
            source.close();
            end();
          });
        }
      }),
    { address: ADDRESS, names: ['hello', 'stream', 'last'], hold },
  );
  if (hold) {
    // Nothing more is heard once the page closed it: what the page heard is
    // read again once its close reached the socket's other end, behind
    // whatever it still had to hand out by then.
    await pageClosed;
    got = { ...got, events: await page.evaluate(() => window.__heard) };
  }
  assert.deepEqual(failures(log).errors, []);
  await context.close();
  return got;
}

test('the event-stream text is read as an event source reads it, however the messages split it', async () => {
  const text =
    ': a comment\n' +
    'event: hello\ndata: {"channel":"x"}\n\n' +
    'id: 41\r\nevent: stream\r\ndata: <li>one</li>\r\ndata: <li>two</li>\r\n\r\n' +
    'data:plain\rid: 42\r\r' +
    'event: stream\nid\n\n' +
    'event: stream\ndata\n\n';
  const expected = [
    ['open', 1],
    ['hello', '{"channel":"x"}', ''],
    ['stream', '<li>one</li>\n<li>two</li>', '41'],
    ['message', 'plain', '42'],
    // An id line without a value empties the last id; an event without
    // data is not sent; a bare data line is one empty line of data.
    ['stream', '', ''],
    ['error', 2],
  ];
  const splits = {
    'one message': [text],
    'one message per character': [...text],
    'split inside a CR LF': text.split(/(?<=\r)(?=\n)/),
    'split before every line end': text.split(/(?=[\r\n])/),
  };
  for (const [name, messages] of Object.entries(splits)) {
    const got = await seen(messages);
    assert.deepEqual(got.events, expected, name);
    assert.equal(got.state, 2, name);
    assert.equal(got.url, `${rig.server.origin}${ADDRESS}`, name);
  }
});

test('an object the page closes sends nothing more, not even an error', async () => {
  const got = await seen(['event: hello\ndata: 1\n\nevent: last\ndata: 2\n\nevent: hello\ndata: 3\n\n'], { hold: true });
  assert.deepEqual(got.events, [
    ['open', 1],
    ['hello', '1', ''],
    ['last', '2', ''],
  ]);
  assert.equal(got.state, 2);
});
