// The raw stream readers of bench/live_latency.mjs, in a worker thread of
// its own so that the readers of several workers take their events at once
// rather than one after another in the bench's own loop. Opens `count`
// plain HTTP readers of the event stream at `url` and, for each mark of
// `pattern` (a regular expression's source), posts the time every reader
// took its event once they all have it. Posts:
//   { type: 'live' }                          every reader has its replay
//   { type: 'mark', mark, times }             times in ms on the wall clock
//   { type: 'error', message, wait }          wait: the seconds of a 429's retry-after
//   { type: 'report', streams: [{ marks, ended }] }   when asked ('report')
// and closes its readers when asked ('close').
import dns from 'node:dns';
import http from 'node:http';
import { parentPort, workerData } from 'node:worker_threads';

const { url, cookie, count, pattern } = workerData;
// Browsers take every name under "localhost" for loopback; the system's
// resolver here does not, and a worker thread has none of the main
// thread's stand-in lookup (tests/e2e/app_rig.mjs), so its readers are told
// the same themselves.
const lookup = (host, options, callback) => {
  if (typeof options === 'function') [callback, options] = [options, {}];
  if (/\.localhost$/i.test(host)) {
    return process.nextTick(() =>
      options?.all ? callback(null, [{ address: '127.0.0.1', family: 4 }]) : callback(null, '127.0.0.1', 4),
    );
  }
  return dns.lookup(host, options, callback);
};
const now = () => performance.timeOrigin + performance.now();
const arrivals = new Map(); // mark -> times, one per reader
const readers = [];
let live = 0;

function open() {
  const reader = { marks: [], seen: new Set(), ended: false, request: undefined };
  const marks = new RegExp(pattern, 'g');
  reader.request = http.get(url, { headers: { cookie, accept: 'text/event-stream' }, lookup }, (answer) => {
    if (answer.statusCode !== 200) {
      parentPort.postMessage({
        type: 'error',
        message: `the event stream answered ${answer.statusCode}`,
        wait: answer.statusCode === 429 ? Number(answer.headers['retry-after'] ?? 60) : undefined,
      });
      answer.resume();
      return;
    }
    answer.setEncoding('utf8');
    let buffer = '';
    answer.on('data', (chunk) => {
      const at = now();
      buffer += chunk;
      let end;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const event = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        if (event.startsWith('event: catchup_complete') && ++live === count) parentPort.postMessage({ type: 'live' });
        // An event counts each mark once, however often its row names it
        // (a prompt's row carries the words in its drawn message as well).
        for (const mark of new Set(Array.from(event.matchAll(marks), (found) => found[0]))) {
          reader.marks.push(mark);
          if (reader.seen.has(mark)) continue;
          reader.seen.add(mark);
          const times = arrivals.get(mark) ?? [];
          times.push(at);
          arrivals.set(mark, times);
          if (times.length === count) {
            arrivals.delete(mark);
            parentPort.postMessage({ type: 'mark', mark, times });
          }
        }
      }
    });
    answer.on('end', () => (reader.ended = true));
  });
  reader.request.on('error', (e) => {
    reader.ended = true;
    parentPort.postMessage({ type: 'error', message: String(e) });
  });
  readers.push(reader);
}

for (let i = 0; i < count; ++i) open();

parentPort.on('message', (message) => {
  if (message === 'report') {
    parentPort.postMessage({ type: 'report', streams: readers.map((r) => ({ marks: r.marks, ended: r.ended })) });
  } else if (message === 'close') {
    for (const r of readers) r.request.destroy();
    parentPort.close();
  }
});
