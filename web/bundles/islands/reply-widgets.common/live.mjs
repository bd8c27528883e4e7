// Live changes of the data kinds.
import { ownPath } from './addresses.mjs';
import { text } from './text.mjs';

// Live changes: one server-sent event stream per path for the whole page.
// Each event's JSON names what changed in `field`; every widget whose id
// equals it (ignoring case) reads again 300 ms later, once per burst. A
// dropped stream is closed and opened again after 5 s, doubling up to
// 300 s; the wait starts over once a stream has stayed open 60 s, and on
// opening again every widget reads once. A stream nobody uses any more is
// closed: widgets leave when their element leaves the page, or after a
// minute when it never arrived.
var LIVE_BURST_MS = 300;
var LIVE_FIRST_WAIT_MS = 5000;
var LIVE_LAST_WAIT_MS = 300000;
var LIVE_STEADY_MS = 60000;
var LIVE_ARRIVE_MS = 60000;
var streams = {};
var watcher = null;

function liveSweep() {
  Object.keys(streams).forEach(function (path) {
    var stream = streams[path];
    stream.subs = stream.subs.filter(function (sub) {
      if (sub.element.isConnected) sub.seen = true;
      var gone = sub.seen ? !sub.element.isConnected : sub.expired;
      if (gone && sub.timer) clearTimeout(sub.timer);
      if (gone && sub.arrive) clearTimeout(sub.arrive);
      return !gone;
    });
    if (stream.subs.length === 0) liveClose(path);
  });
  if (Object.keys(streams).length === 0 && watcher) {
    watcher.disconnect();
    watcher = null;
  }
}

function liveClose(path) {
  var stream = streams[path];
  if (!stream) return;
  if (stream.source) stream.source.close();
  if (stream.retry) clearTimeout(stream.retry);
  if (stream.steady) clearTimeout(stream.steady);
  delete streams[path];
}

function liveOpen(path) {
  var stream = streams[path];
  var source = new EventSource(path, { withCredentials: true });
  stream.source = source;
  source.addEventListener('open', function () {
    if (stream.source !== source) return;
    if (stream.reopening) {
      stream.reopening = false;
      stream.subs.forEach(function (sub) {
        sub.read();
      });
    }
    stream.steady = setTimeout(function () {
      stream.wait = LIVE_FIRST_WAIT_MS;
    }, LIVE_STEADY_MS);
  });
  source.addEventListener('error', function () {
    if (stream.source !== source) return;
    source.close();
    stream.source = null;
    if (stream.steady) clearTimeout(stream.steady);
    stream.steady = null;
    var wait = stream.wait;
    stream.wait = Math.min(wait * 2, LIVE_LAST_WAIT_MS);
    stream.reopening = true;
    stream.retry = setTimeout(function () {
      stream.retry = null;
      if (streams[path] === stream) liveOpen(path);
    }, wait);
  });
  stream.events.forEach(function (name) {
    source.addEventListener(name, function (event) {
      liveEvent(stream, event);
    });
  });
}

function liveEvent(stream, event) {
  var data;
  try {
    data = JSON.parse(event.data);
  } catch (e) {
    return;
  }
  if (!data || typeof data !== 'object') return;
  var named = text(data[stream.field]).toLowerCase();
  if (!named) return;
  stream.subs.forEach(function (sub) {
    if (sub.id !== named || sub.timer) return;
    sub.timer = setTimeout(function () {
      sub.timer = null;
      sub.read();
    }, LIVE_BURST_MS);
  });
}

// Follows `path` for the widget on `element`: `read` runs after each
// change to `id` (named by the events' `field`). Answers a function that
// stops following.
export function live(path, options) {
  if (!ownPath(path) || typeof EventSource !== 'function') return function () {};
  var stream = streams[path];
  if (!stream) {
    stream = streams[path] = { subs: [], events: [], field: options.field, wait: LIVE_FIRST_WAIT_MS };
    (options.events || ['message']).forEach(function (name) {
      if (stream.events.indexOf(name) < 0) stream.events.push(name);
    });
    liveOpen(path);
  }
  var sub = { id: text(options.id).toLowerCase(), element: options.element, read: options.read, seen: false, expired: false };
  sub.arrive = setTimeout(function () {
    sub.arrive = null;
    sub.expired = true;
    liveSweep();
  }, LIVE_ARRIVE_MS);
  stream.subs.push(sub);
  if (!watcher && typeof MutationObserver === 'function' && typeof document !== 'undefined') {
    watcher = new MutationObserver(liveSweep);
    watcher.observe(document.documentElement, { childList: true, subtree: true });
  }
  return function () {
    sub.element = { isConnected: false };
    sub.seen = true;
    liveSweep();
  };
}
