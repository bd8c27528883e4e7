// Time words in the viewer's local time, and the local times of a schedule:
// a date, a date and time, or a date with a separate time, read in the
// viewer's zone.
import { text } from './text.mjs';

var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
var DATE_TIME =
  /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?)?$/i;

function clock(d) {
  var h = d.getHours();
  var m = d.getMinutes();
  return (h % 12 === 0 ? 12 : h % 12) + ':' + (m < 10 ? '0' : '') + m + (h < 12 ? ' AM' : ' PM');
}

// Time words in the viewer's local time: "2:02 PM" today, "Oct 11, 2:02 PM"
// another day, "Oct 11" for a bare date, with the year when it is not this
// year. Anything else comes back as written. `now` is for tests.
export function when(value, now) {
  var s = text(value).trim();
  var m = DATE_TIME.exec(s);
  if (!m) return text(value);
  var today = now ? new Date(now) : new Date();
  var year = +m[1];
  var month = +m[2] - 1;
  var day = +m[3];
  if (month > 11 || day < 1 || day > 31) return text(value);
  if (m[4] === undefined) {
    var bare = new Date(year, month, day);
    if (bare.getMonth() !== month) return text(value);
    return MONTHS[month] + ' ' + day + (year !== today.getFullYear() ? ', ' + year : '');
  }
  var iso = m[1] + '-' + m[2] + '-' + m[3] + 'T' + m[4] + ':' + m[5] + ':' + (m[6] || '00');
  var zone = m[7];
  if (zone) iso += zone.toUpperCase() === 'Z' ? 'Z' : zone.length === 5 ? zone.slice(0, 3) + ':' + zone.slice(3) : zone;
  var d = new Date(iso);
  if (isNaN(d.getTime())) return text(value);
  var same = d.getFullYear() === today.getFullYear() && d.getMonth() === today.getMonth() && d.getDate() === today.getDate();
  if (same) return clock(d);
  return (
    MONTHS[d.getMonth()] +
    ' ' +
    d.getDate() +
    (d.getFullYear() !== today.getFullYear() ? ', ' + d.getFullYear() : '') +
    ', ' +
    clock(d)
  );
}

// ---- Local times of a schedule: a date, a date and time, or a date with
// a separate time, read in the viewer's zone. ----

var TIME_ONLY = /^(\d{1,2})(?::(\d{2})(?::(\d{2}))?)?\s*([ap]\.?m\.?)?$/i;
var WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

// A clock time "14:02", "14:02:30", "2:02 PM" or "2 pm" as
// [hours, minutes, seconds], or null.
export function readClock(value) {
  var m = TIME_ONLY.exec(text(value).trim());
  if (!m || (m[2] === undefined && !m[4])) return null;
  var h = +m[1];
  var mi = m[2] === undefined ? 0 : +m[2];
  var se = m[3] === undefined ? 0 : +m[3];
  if (m[4]) {
    if (h < 1 || h > 12) return null;
    var pm = /^p/i.test(m[4]);
    h = (h % 12) + (pm ? 12 : 0);
  }
  if (h > 23 || mi > 59 || se > 59) return null;
  return [h, mi, se];
}

// Reads a moment: { at: Date, allDay } or { error: 'unreadable' | 'not-here' }.
// A time without a zone is the viewer's local time; one that the viewer's
// zone skips (a clock change) is 'not-here'. `clockValue`, when given, is
// the time of a bare date.
export function readMoment(value, clockValue) {
  var s = text(value).trim();
  var m = DATE_TIME.exec(s);
  if (!m) return { error: 'unreadable' };
  var y = +m[1];
  var mo = +m[2] - 1;
  var d = +m[3];
  var probe = new Date(Date.UTC(2000, mo, d));
  if (mo > 11 || d < 1 || probe.getUTCMonth() !== mo || (mo === 1 && d === 29 && !(y % 4 === 0 && (y % 100 !== 0 || y % 400 === 0)))) {
    return { error: 'unreadable' };
  }
  var hms = null;
  if (m[4] !== undefined) {
    hms = [+m[4], +m[5], m[6] === undefined ? 0 : +m[6]];
    if (hms[0] > 23 || hms[1] > 59 || hms[2] > 59) return { error: 'unreadable' };
  } else if (clockValue !== undefined && clockValue !== null && text(clockValue).trim() !== '') {
    hms = readClock(clockValue);
    if (!hms) return { error: 'unreadable' };
  }
  if (!hms) return { at: new Date(y, mo, d), allDay: true };
  if (m[7]) {
    var zone = m[7].toUpperCase() === 'Z' ? 'Z' : m[7].length === 5 ? m[7].slice(0, 3) + ':' + m[7].slice(3) : m[7];
    var p2 = function (n) {
      return (n < 10 ? '0' : '') + n;
    };
    var at = new Date(m[1] + '-' + m[2] + '-' + m[3] + 'T' + p2(hms[0]) + ':' + p2(hms[1]) + ':' + p2(hms[2]) + zone);
    return isNaN(at.getTime()) ? { error: 'unreadable' } : { at: at, allDay: false };
  }
  var local = new Date(y, mo, d, hms[0], hms[1], hms[2]);
  if (local.getFullYear() !== y || local.getMonth() !== mo || local.getDate() !== d || local.getHours() !== hms[0] || local.getMinutes() !== hms[1]) {
    return { error: 'not-here' };
  }
  return { at: local, allDay: false };
}

// "2:02 PM" of a moment in the viewer's zone.
export function clockWords(date) {
  return clock(date);
}

// "Thursday, Oct 11" (with ", 2027" when not in the year of `now`).
export function dayWords(date, now) {
  var year = (now ? new Date(now) : new Date()).getFullYear();
  return WEEKDAYS[date.getDay()] + ', ' + MONTHS[date.getMonth()] + ' ' + date.getDate() + (date.getFullYear() !== year ? ', ' + date.getFullYear() : '');
}

