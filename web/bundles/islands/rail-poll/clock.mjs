// The clock words of the rail's rows, written by the page against the
// machine's clock: a row's age and its title, the time its memory cache goes
// cold, and how long ago an account's badge was read.
import { rail, rs } from './state.mjs';

// The machine's clock in seconds, as the page reckons it.
export function nowSeconds() {
  return (Date.now() + rs.skew) / 1000;
}

export function shortAge(s) {
  if (s < 60) return 'now';
  if (s < 3600) return Math.floor(s / 60) + 'm';
  if (s < 86400) return Math.floor(s / 3600) + 'h';
  if (s < 2592000) return Math.floor(s / 86400) + 'd';
  return Math.floor(s / 2592000) + 'mo';
}

export function ageWords(s) {
  if (s < 60) return 'just now';
  if (s < 3600) return Math.floor(s / 60) + ' min ago';
  if (s < 86400) return Math.floor(s / 3600) + ' h ago';
  if (s < 2592000) return Math.floor(s / 86400) + ' d ago';
  return Math.floor(s / 2592000) + ' mo ago';
}

function two(n) {
  return (n < 10 ? '0' : '') + n;
}

// A moment as a reader places it: the time today, the weekday and time
// within six days, else the day and month.
export function clockTime(at, now) {
  var d = new Date(at * 1000);
  var today = new Date(now * 1000);
  var hm = two(d.getHours()) + ':' + two(d.getMinutes());
  if (d.toDateString() === today.toDateString()) return hm;
  if (now - at < 6 * 86400) return d.toLocaleDateString(undefined, { weekday: 'short' }) + ' ' + hm;
  return d.toLocaleDateString(undefined, { day: 'numeric', month: 'short' }) + ' ' + hm;
}

// A row's time mark and its title: `recent` (the machine saw it just now),
// `waiting` (it waits for the person since), `at` and `woken` in seconds
// (NaN or 0: not given). Null when there is nothing to write.
export function timeLine(recent, waiting, at, woken, now) {
  if (recent) return { text: 'now', title: waiting ? 'Waiting for you since just now' : 'Last event just now' };
  if (!(at > 0)) return null;
  var age = Math.max(0, now - at);
  var title = waiting
    ? 'Waiting for you since ' + clockTime(at, now) + ' (' + ageWords(age) + ')'
    : 'Last event ' + ageWords(age) + ', at ' + clockTime(at, now);
  if (woken > 0) title += '. Woken ' + ageWords(Math.max(0, now - woken));
  return { text: shortAge(age), title: title };
}

// The cooling mark's sentence for a cache that goes cold at `cool`, or null.
export function coolingLine(cool, now) {
  if (!isFinite(cool)) return null;
  var minutes = Math.max(1, Math.ceil((cool - now) / 60));
  return 'Its memory cache goes cold in about ' + minutes + ' min. Send it a message to keep it warm.';
}

export function readWords(s) {
  if (s < 60) return 'read just now';
  var d;
  if (s < 90) d = '1 min';
  else if (s < 3600) d = Math.floor((s + 30) / 60) + ' min';
  else if (s < 172800) d = Math.floor((s + 1800) / 3600) + ' h';
  else d = Math.floor(s / 86400) + ' d';
  return 'read ' + d + ' ago';
}

// A sentence with its reading in brackets at its end, in place of the one
// it had.
export function withReading(sentence, words) {
  return sentence.replace(/(?: \([^()]*\))?\.$/, '') + ' (' + words + ').';
}

function write(el, text, title) {
  if (el.textContent !== text) el.textContent = text;
  if (title !== null && el.getAttribute('title') !== title) el.setAttribute('title', title);
}

function paintTime(el, now) {
  var line = timeLine(
    el.hasAttribute('data-rail-recent'),
    el.hasAttribute('data-rail-wait'),
    Number(el.getAttribute('data-rail-at')),
    Number(el.getAttribute('data-rail-woken')),
    now,
  );
  if (line) write(el, line.text, line.title);
}

function paintCooling(mark, row, now) {
  var sentence = coolingLine(Number(row.getAttribute('data-cool-at')), now);
  if (sentence === null) return;
  if (mark.getAttribute('title') !== sentence) mark.setAttribute('title', sentence);
  var spoken = mark.querySelector('.xkr-visually-hidden');
  if (spoken && spoken.textContent !== sentence) spoken.textContent = sentence;
}

export function paintBadge(badge, now) {
  var read = Number(badge.getAttribute('data-rail-read'));
  if (!(read > 0)) return;
  var words = readWords(Math.max(0, now - read));
  var title = badge.getAttribute('title');
  if (title) {
    var next = withReading(title, words);
    if (next !== title) badge.setAttribute('title', next);
  }
  var spoken = badge.querySelector('.xkr-visually-hidden');
  if (spoken && spoken.textContent) {
    var said = withReading(spoken.textContent, words);
    if (said !== spoken.textContent) spoken.textContent = said;
  }
}

export function paint() {
  var r = rail();
  if (!r) return;
  var now = nowSeconds();
  var times = r.querySelectorAll('.rail-row__time');
  for (var i = 0; i < times.length; i++) paintTime(times[i], now);
  var marks = r.querySelectorAll('.rail-row[data-cool-at] .rail-row__cooling');
  for (var j = 0; j < marks.length; j++) paintCooling(marks[j], marks[j].closest('.rail-row'), now);
  var badges = r.querySelectorAll('[data-rail-read]');
  for (var k = 0; k < badges.length; k++) paintBadge(badges[k], now);
}
