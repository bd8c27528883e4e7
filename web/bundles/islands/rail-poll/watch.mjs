// The watch stream (the address in data-rail-watch): a new list print asks
// for the change at once, never closer than 2 s after the last rail request
// (15 s in a hidden page); the stream is opened again after an error or
// 45 s of silence, 5 s first and doubling to 5 minutes, from 5 s again once
// it had held a minute; "unavailable" closes it for good.
import { FIRST_RETRY_MS, ask, fresh, groups, rs } from './state.mjs';

var CHANGE_GAP_MS = 2000;
var CHANGE_GAP_HIDDEN_MS = 15000;
var LAST_RETRY_MS = 300000;
var EARNED_MS = 60000;
var SILENCE_MS = 45000;
var SILENCE_CHECK_MS = 15000;

// The print a rail_changed event names, or null for one it cannot read.
export function printOf(data) {
  try {
    var parsed = JSON.parse(data);
    return parsed && typeof parsed.print === 'string' ? parsed.print : null;
  } catch (e) {
    return null;
  }
}

// The wait before the stream opens again after it was lost, and the wait
// after that.
export function retryAfter(wait) {
  return { wait: wait, next: Math.min(wait * 2, LAST_RETRY_MS) };
}

// Whether a stream confirmed at `since` (0: never) held long enough by `now`.
export function earned(since, now) {
  return since > 0 && now - since >= EARNED_MS;
}

export function askForChange() {
  if (rs.lastPrint && rs.shownPrint === rs.lastPrint) return;
  var gap = document.hidden ? CHANGE_GAP_HIDDEN_MS : CHANGE_GAP_MS;
  if (Date.now() < rs.followUntil) {
    // The page's own session changed just now: its list caught up after
    // its event. An answer still out asks again itself if it is older.
    if (rs.railOut > 0 || rs.followTimer !== null) return;
    rs.followUntil = 0;
    if (rs.changeTimer !== null) clearTimeout(rs.changeTimer);
    rs.changeTimer = null;
    gap = 0;
  }
  if (rs.changeTimer !== null) return;
  var wait = Math.max(0, rs.lastAsked + gap - Date.now());
  rs.changeTimer = setTimeout(function () {
    rs.changeTimer = null;
    if (rs.lastPrint && rs.shownPrint === rs.lastPrint) return;
    var since = Date.now() - rs.lastAsked;
    if (since < gap) {
      askForChange();
      return;
    }
    ask();
  }, wait);
}

function closeSource() {
  if (rs.source) rs.source.close();
  rs.source = null;
  rs.watchingNow = false;
}

function lose() {
  var held = earned(rs.watchingSince, Date.now());
  closeSource();
  if (held) rs.retryWait = FIRST_RETRY_MS;
  if (rs.changeTimer !== null) {
    clearTimeout(rs.changeTimer);
    rs.changeTimer = null;
  }
  if (rs.gone || rs.retryTimer !== null) return;
  var retry = retryAfter(rs.retryWait);
  rs.retryWait = retry.next;
  rs.retryTimer = setTimeout(function () {
    rs.retryTimer = null;
    open();
  }, retry.wait);
}

export function open() {
  var g = groups();
  var address = g ? g.getAttribute('data-rail-watch') : null;
  // On the web host's pages the watch is a WebSocket (app.js), which
  // takes no place among the browser's few connections to the host.
  var Socket = window.TessalineEventSocket && window.TessalineEventSocket.usable() ? window.TessalineEventSocket : null;
  if (!address || rs.gone || rs.source || (!Socket && typeof window.EventSource !== 'function')) return;
  var es;
  try {
    es = Socket ? new Socket(address) : new EventSource(address, { withCredentials: true });
  } catch (e) {
    return;
  }
  rs.source = es;
  rs.watchingNow = false;
  rs.watchingSince = 0;
  rs.lastHeard = Date.now();
  es.addEventListener('watching', function () {
    if (rs.source !== es) return;
    rs.watchingNow = true;
    rs.watchingSince = Date.now();
    rs.lastHeard = Date.now();
    fresh();
  });
  es.addEventListener('alive', function () {
    if (rs.source !== es) return;
    rs.lastHeard = Date.now();
    if (rs.watchingNow) fresh();
  });
  es.addEventListener('rail_changed', function (event) {
    if (rs.source !== es) return;
    rs.lastHeard = Date.now();
    var print = printOf(event.data);
    if (print === null) return;
    var known = rs.shownPrint !== null ? rs.shownPrint : rs.lastPrint;
    rs.lastPrint = print;
    if (print === known) {
      fresh();
    } else {
      askForChange();
    }
  });
  es.addEventListener('unavailable', function () {
    if (rs.source !== es) return;
    rs.gone = true;
    closeSource();
  });
  es.onerror = function () {
    if (rs.source !== es) return;
    lose();
  };
}

// A stream silent past its limit is lost.
export function checkSilence() {
  setInterval(function () {
    if (rs.source && Date.now() - rs.lastHeard >= SILENCE_MS) lose();
  }, SILENCE_CHECK_MS);
}
