// Looking ahead: once a conversation has stayed 5 s, and the tab is shown
// and idle, the panes of up to three recent sessions of the rail (an event
// within a day, newest first) are fetched ahead, one at a time, at most 12
// in any 10 minutes (counted across the tab's pages in session storage).
import { addressOf, candidate } from './addresses.mjs';
import { keepCopy, readCopy, store } from './copies.mjs';
import { fetchPane } from './pane_read.mjs';
import { pn } from './state.mjs';

var AHEAD_KEY = 'tessaline.pane.ahead';
var AHEAD_LIMIT = 12;
var AHEAD_WINDOW = 10 * 60 * 1000;
var AHEAD_STAY = 5000;
var AHEAD_RECENT = 24 * 3600 * 1000;

export function stopAhead() {
  pn.aheadRun++;
  if (pn.aheadTimer) clearTimeout(pn.aheadTimer);
  pn.aheadTimer = null;
}

// The fetch times still inside the window, from what storage held.
export function recentFetches(text, now) {
  var times = [];
  try {
    times = JSON.parse(text || '[]');
  } catch (e) {
    times = [];
  }
  return (Array.isArray(times) ? times : []).filter(function (t) {
    return typeof t === 'number' && now - t < AHEAD_WINDOW && t <= now;
  });
}

// Spends one fetch ahead, or answers false when the window's are spent.
export function spendAhead() {
  var storage = store();
  var now = Date.now();
  var times = recentFetches(storage && storage.getItem(AHEAD_KEY), now);
  if (times.length >= AHEAD_LIMIT) return false;
  times.push(now);
  try {
    if (storage) storage.setItem(AHEAD_KEY, JSON.stringify(times));
  } catch (e) {
    /* counted in this page only */
  }
  return true;
}

// When a row's last event was, in milliseconds, or null: just now, its
// time in seconds, or the date its title names.
export function eventTime(recent, at, title, now) {
  if (recent === '1') return now;
  if (at > 0) return at * 1000;
  var m = /Last event: ([^;]+);/.exec(title || '');
  var parsed = m ? Date.parse(m[1]) : NaN;
  return isNaN(parsed) ? null : parsed;
}

function lastEvent(row) {
  var time = row.querySelector('.rail-row__time');
  if (!time) return null;
  return eventTime(time.getAttribute('data-rail-recent'), Number(time.getAttribute('data-rail-at')),
    time.getAttribute('title'), Date.now());
}

// The rows to fetch ahead of { url, at }: those with an event within a
// day, newest first, three at most.
export function newestRecent(rows, now) {
  return rows.filter(function (row) {
    return row.at !== null && now - row.at <= AHEAD_RECENT;
  }).sort(function (a, b) {
    return b.at - a.at;
  }).slice(0, 3);
}

function aheadCandidates() {
  var rows = [];
  document.querySelectorAll('.rail a.rail-row').forEach(function (row) {
    if (row.classList.contains('rail-row--selected') || row.getAttribute('aria-current') === 'page') return;
    if (row.querySelector('.rail-row__time--elapsed')) return;
    var url = candidate(row.getAttribute('href') || '');
    if (!url || addressOf(url) === pn.shown.address) return;
    rows.push({ url: url, at: lastEvent(row) });
  });
  return newestRecent(rows, Date.now()).filter(function (row) {
    return !readCopy(addressOf(row.url));
  });
}

function quiet() {
  var connection = navigator.connection;
  return document.visibilityState === 'visible' && !(connection && connection.saveData);
}

function whenIdle(fn) {
  if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(fn, { timeout: 2000 });
  else setTimeout(fn, 0);
}

// Whether a pane fetched ahead is one to keep: a conversation that does
// not retry and does not load whole.
export function keepsAhead(pane) {
  return !!pane && pane.shell === 'session' && !pane.retry && !pane.heavy && /\bid="latest"/.test(pane.html);
}

export function startAhead() {
  stopAhead();
  var run = pn.aheadRun;
  pn.aheadTimer = setTimeout(function () {
    pn.aheadTimer = null;
    if (run !== pn.aheadRun || pn.shown.shell !== 'session' || !quiet()) return;
    whenIdle(function () {
      if (run !== pn.aheadRun) return;
      var queue = aheadCandidates();
      (function next() {
        if (run !== pn.aheadRun || queue.length === 0 || !quiet() || !spendAhead()) return;
        var url = queue.shift().url;
        fetchPane(url).then(function (got) {
          if (keepsAhead(got.pane)) keepCopy(addressOf(got.url), got.pane, 0);
        }, function () {}).then(function () {
          whenIdle(next);
        });
      })();
    });
  }, AHEAD_STAY);
}
