// The event-stream text read off a socket as an event source reads it
// (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { eventStreamReader } from './event-socket.mjs';

// The events read from `chunks`, fed one after the other.
function read(chunks, open = () => true) {
  const events = [];
  const feed = eventStreamReader((name, data, id) => events.push([name, data, id]), open);
  for (const chunk of chunks) feed(chunk);
  return events;
}

test('events, their names, data lines and ids', () => {
  for (const [label, chunks, want] of [
    ['one named event', ['event: stream\ndata: <li>\n\n'], [['stream', '<li>', '']]],
    ['no name is a message', ['data: x\n\n'], [['message', 'x', '']]],
    ['data lines joined by newlines', ['data: a\ndata:b\ndata:  c\n\n'], [['message', 'a\nb\n c', '']]],
    ['a field without a colon', ['data\n\n'], [['message', '', '']]],
    ['comments and other fields are skipped', [': ping\nretry: 10\nevent: ready\ndata: 1\n\n'], [['ready', '1', '']]],
    ['no data: no event, and the name does not carry over', ['event: hello\n\ndata: x\n\n'], [['message', 'x', '']]],
    ['the id carries over to later events', ['id: 7\nevent: a\ndata: 1\n\nevent: b\ndata: 2\n\n'],
      [['a', '1', '7'], ['b', '2', '7']]],
    ['an id holding NUL is ignored', ['id: 3\ndata: 1\n\nid: 4\u00005\ndata: 2\n\n'], [['message', '1', '3'], ['message', '2', '3']]],
    ['an empty id clears it', ['id: 3\ndata: 1\n\nid\ndata: 2\n\n'], [['message', '1', '3'], ['message', '2', '']]],
    ['CR LF and CR end lines', ['data: a\r\n\r\ndata: b\r\rdata: c\n\n'], [['message', 'a', ''], ['message', 'b', ''], ['message', 'c', '']]],
    ['an unfinished event waits', ['data: a\n'], []],
  ]) {
    assert.deepEqual(read(chunks), want, label);
  }
});

test('text split anywhere reads the same, a CR at the end waiting for its LF', () => {
  const text = 'id: 12\r\nevent: stream\r\ndata: <li data-seq="4">\r\n\r\nevent: ready\rdata: 1\r\r\n';
  const whole = read([text]);
  assert.equal(whole.length, 2);
  for (let cut = 1; cut < text.length; cut++) {
    assert.deepEqual(read([text.slice(0, cut), text.slice(cut)]), whole, `cut at ${cut}`);
  }
  assert.deepEqual(read(text.split('')), whole);
  // "\r" then "\n" in the next message is one line end, not an empty line.
  assert.deepEqual(read(['data: a\r', '\ndata: b\n\n']), [['message', 'a\nb', '']]);
});

test('reading stops once the socket is closed', () => {
  let open = true;
  const events = [];
  const feed = eventStreamReader((name, data) => {
    events.push(data);
    if (data === 'close') open = false;
  }, () => open);
  feed('data: one\n\ndata: close\n\ndata: after\n\n');
  assert.deepEqual(events, ['one', 'close']);
});
