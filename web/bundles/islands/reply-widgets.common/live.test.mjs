// Live changes against a stand-in event stream on Node's mock clock: one
// stream per path, one read per burst for the widget named, the waits
// before a dropped stream opens again, a read for everyone once it has,
// and a stream closed once its widgets left (node --test).
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';

const opened = [];
class FakeSource {
  constructor(path) {
    this.path = path;
    this.listeners = {};
    this.closed = false;
    opened.push(this);
  }
  addEventListener(name, fn) {
    (this.listeners[name] ||= []).push(fn);
  }
  close() {
    this.closed = true;
  }
  emit(name, data) {
    for (const fn of this.listeners[name] || []) fn({ data });
  }
}
globalThis.EventSource = FakeSource;
mock.timers.enable({ apis: ['setTimeout'] });
const { live } = await import('./live.mjs');

const element = () => ({ isConnected: true });

test('live changes', async (t) => {
  await t.test('a path that is not the page\'s own is never followed', () => {
    const stop = live('//elsewhere/x', { field: 'id', id: 'a', element: element(), read() {} });
    assert.equal(opened.length, 0);
    stop();
  });

  await t.test('one stream per path; one read per burst for the widget named, whatever its case', () => {
    const reads = { a: 0, b: 0 };
    const stopA = live('/api/changes', { field: 'task', id: 'A', element: element(), read: () => reads.a++ });
    const stopB = live('/api/changes', { field: 'task', id: 'b', element: element(), read: () => reads.b++ });
    assert.equal(opened.length, 1);
    const source = opened[0];
    source.emit('message', '{"task":"a"}');
    source.emit('message', '{"task":"A"}');
    source.emit('message', 'not json');
    source.emit('message', '{"other":"b"}');
    mock.timers.tick(299);
    assert.deepEqual(reads, { a: 0, b: 0 });
    mock.timers.tick(1);
    assert.deepEqual(reads, { a: 1, b: 0 });
    source.emit('message', '{"task":"b"}');
    mock.timers.tick(300);
    assert.deepEqual(reads, { a: 1, b: 1 });
    stopA();
    stopB();
    assert.equal(source.closed, true, 'closed once nobody follows it');
  });

  await t.test('a dropped stream opens again after 5 s, then 10 s, and everyone reads once it has', () => {
    opened.length = 0;
    let reads = 0;
    const stop = live('/api/live2', { field: 'id', id: 'x', element: element(), read: () => reads++ });
    const first = opened[0];
    first.emit('error');
    assert.equal(first.closed, true);
    mock.timers.tick(4999);
    assert.equal(opened.length, 1);
    mock.timers.tick(1);
    assert.equal(opened.length, 2);
    opened[1].emit('open');
    assert.equal(reads, 1, 'a read on opening again');
    opened[1].emit('error');
    mock.timers.tick(9999);
    assert.equal(opened.length, 2);
    mock.timers.tick(1);
    assert.equal(opened.length, 3);
    stop();
    assert.equal(opened[2].closed, true);
  });

  await t.test('after a minute open the wait starts from 5 s again', () => {
    opened.length = 0;
    const stop = live('/api/live3', { field: 'id', id: 'x', element: element(), read() {} });
    opened[0].emit('error');
    mock.timers.tick(5000);
    opened[1].emit('error');
    mock.timers.tick(10000);
    opened[2].emit('open');
    mock.timers.tick(60000);
    opened[2].emit('error');
    mock.timers.tick(5000);
    assert.equal(opened.length, 4);
    stop();
  });

  await t.test('a widget whose element never arrived leaves after a minute', () => {
    opened.length = 0;
    live('/api/live4', { field: 'id', id: 'x', element: { isConnected: false }, read() {} });
    mock.timers.tick(59999);
    assert.equal(opened[0].closed, false);
    mock.timers.tick(1);
    assert.equal(opened[0].closed, true);
  });
});
