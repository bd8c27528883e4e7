// Functions shared by the reply widget kinds: cleaning and cutting text,
// quick-reply buttons and the message a press sends, form text, time words,
// the line diff, safe addresses and links, and reading data as the viewer.
//
// Loaded once per page by the loader (islands/reply-widgets.js), which it
// completes: the functions are added to `MorvaneReplyWidgets.kit`. Under
// Node (the helpers' own tests) the same functions are the module's export.
// Everything is drawn with DOM calls and text nodes; no text from a reply
// ever reaches the page as HTML.
(function (root) {
  'use strict';

  var EVENT = 'morvane-reply-action';
  var MAX_TEXT = 20000;
  var MAX_BUTTONS = 12;
  var MAX_MESSAGE = 280;
  var MAX_LABEL = 120;
  var MAX_TITLE = 200;
  var DIFF_CELLS = 2000000;
  var VIEWER_WAIT_MS = 20000;
  var MAX_URL = 2048;

  // Invisible characters: controls, format, private-use, unassigned and
  // surrogate code points, line and paragraph separators, the other
  // default-ignorable characters and the blank braille cell. Tab and line
  // feed stay.
  var INVISIBLE =
    /[\p{Cc}\p{Cf}\p{Co}\p{Cn}\p{Cs}\p{Zl}\p{Zp}\u034F\u115F\u1160\u17B4\u17B5\u180B-\u180F\u2800\u3164\uFE00-\uFE0F\uFFA0\u{E0100}-\u{E01EF}]/gu;

  function text(value) {
    return typeof value === 'string' ? value : typeof value === 'number' && isFinite(value) ? String(value) : '';
  }

  // `value` without invisible characters (tab and line feed kept).
  function clean(value) {
    return text(value).replace(INVISIBLE, function (ch) {
      return ch === '\t' || ch === '\n' ? ch : '';
    });
  }

  // One line: cleaned, white space runs as one space, ends trimmed.
  function cleanLine(value) {
    return clean(value).replace(/\s+/g, ' ').trim();
  }

  // `value` cut to `max` characters (UTF-16 units) with "…" as the last
  // one; never splits a surrogate pair.
  function cut(value, max) {
    var s = text(value);
    if (s.length <= max) return s;
    var end = max - 1;
    var code = s.charCodeAt(end - 1);
    if (code >= 0xd800 && code <= 0xdbff) end -= 1;
    return s.slice(0, end) + '\u2026';
  }

  // A failure a drawing function throws: `message` completes the kind's
  // noun ("This chart could not be drawn: {message}"), `code` names it.
  function Failure(message, code) {
    this.message = message;
    this.code = code;
  }
  Failure.prototype.kitFailure = true;
  function fail(message, code) {
    throw new Failure(message, code);
  }

  // Words compared as answers: cleaned, lower-cased, spaces collapsed and
  // trailing ".", "!", "?" and "…" dropped.
  function answerKey(value) {
    return cleanLine(value)
      .toLowerCase()
      .replace(/[.!?\u2026\s]+$/u, '');
  }

  function plural(n, one, many) {
    return n === 1 ? one : many;
  }

  function count(n) {
    return Number(n).toLocaleString('en-US');
  }

  // The message of a button: its label, unless a candidate that says
  // something else and is at most 280 characters.
  function messageOf(label, candidate) {
    if (typeof candidate !== 'string') return label;
    var words = clean(candidate).trim();
    if (!words || words.length > MAX_MESSAGE) return label;
    if (answerKey(words) === answerKey(label)) return label;
    return words;
  }

  // Reads a list of quick-reply buttons: { buttons: [{label, message, fill,
  // danger}], more }. Throws a kit failure for an empty list or a button
  // without a label.
  function readButtons(list) {
    if (!Array.isArray(list) || list.length === 0) fail('it has no buttons.', 'no-buttons');
    var buttons = [];
    var shown = Math.min(list.length, MAX_BUTTONS);
    for (var i = 0; i < shown; i++) {
      var item = list[i];
      var raw = '';
      var candidate = null;
      var fill = false;
      var danger = false;
      if (typeof item === 'string' || typeof item === 'number') {
        raw = text(item);
      } else if (item && typeof item === 'object' && !Array.isArray(item)) {
        raw = typeof item.label === 'string' || typeof item.label === 'number' ? text(item.label) : text(item.text);
        var keys = ['prompt', 'text', 'value'];
        for (var k = 0; k < keys.length; k++) {
          var v = item[keys[k]];
          if (typeof v === 'string' && v.trim()) {
            candidate = v;
            break;
          }
        }
        fill = item.mode === 'fill';
        danger = item.variant === 'destructive' || item.variant === 'danger';
      }
      var label = cut(cleanLine(raw), MAX_LABEL);
      if (!label) fail('button ' + (i + 1) + ' has no label.', 'bad-button');
      buttons.push({ label: label, message: messageOf(label, candidate), fill: fill, danger: danger });
    }
    return { buttons: buttons, more: list.length - shown };
  }

  // Fires the action event on the piece's frame (or on `from` outside one).
  function send(from, detail) {
    var target = (from && from.closest && from.closest('[data-kit-rw]')) || from;
    var event = new CustomEvent(EVENT, { bubbles: true, composed: true, cancelable: false, detail: detail });
    target.dispatchEvent(event);
  }

  function el(doc, name, className, words) {
    var node = doc.createElement(name);
    if (className) node.className = className;
    if (words !== undefined && words !== null) node.appendChild(doc.createTextNode(words));
    return node;
  }

  // A row of quick-reply buttons for `kind`. A press of a sending button
  // locks the row and sends; a draft button fills the message box.
  function buttonRow(doc, read, kind) {
    var row = el(doc, 'div', 'kit-rw-buttons');
    row.setAttribute('role', 'group');
    var all = [];
    read.buttons.forEach(function (b) {
      var button = el(doc, 'button', 'kit-rw-button' + (b.danger ? ' kit-rw-button--danger' : ''));
      button.type = 'button';
      button.appendChild(el(doc, 'span', 'kit-rw-button-label', b.label));
      if (b.message !== b.label) {
        var says = (b.fill ? 'Drafts \u201C' : 'Sends \u201C') + b.message + '\u201D';
        button.appendChild(el(doc, 'span', 'kit-rw-button-sends', says));
      }
      button.addEventListener('click', function () {
        if (row.getAttribute('data-kit-rw-sent') === 'yes') return;
        if (b.fill) {
          send(button, { text: b.message, widget: kind, mode: 'fill' });
          return;
        }
        row.setAttribute('data-kit-rw-sent', 'yes');
        button.setAttribute('aria-pressed', 'true');
        all.forEach(function (other) {
          other.disabled = true;
        });
        send(button, { text: b.message, widget: kind, mode: 'send' });
      });
      all.push(button);
      row.appendChild(button);
    });
    if (read.more > 0) {
      row.appendChild(
        el(doc, 'p', 'kit-rw-more', count(read.more) + ' more ' + plural(read.more, 'button', 'buttons') + ' not shown.'),
      );
    }
    return row;
  }

  // The words a form sends: its title, a line feed, then "label: value"
  // pairs joined by "; " (an empty value written "(left blank)").
  function formText(title, pairs) {
    var body = pairs
      .map(function (p) {
        var value = cleanLine(p.value);
        return cleanLine(p.label) + ': ' + (value ? value : '(left blank)');
      })
      .join('; ');
    var head = cut(cleanLine(title), MAX_TITLE);
    return head ? head + '\n' + body : body;
  }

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
  function when(value, now) {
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
  function readClock(value) {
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
  function readMoment(value, clockValue) {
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
  function clockWords(date) {
    return clock(date);
  }

  // "Thursday, Oct 11" (with ", 2027" when not in the year of `now`).
  function dayWords(date, now) {
    var year = (now ? new Date(now) : new Date()).getFullYear();
    return WEEKDAYS[date.getDay()] + ', ' + MONTHS[date.getMonth()] + ' ' + date.getDate() + (date.getFullYear() !== year ? ', ' + date.getFullYear() : '');
  }

  // ---- end of local times ----

  // Lines of a text: carriage returns as line feeds, one trailing empty
  // line dropped.
  function splitLines(value) {
    var lines = text(value).replace(/\r\n?/g, '\n').split('\n');
    if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
    return lines;
  }

  // At most `max` lines and how many were left out.
  function capLines(lines, max) {
    return lines.length <= max ? { lines: lines, more: 0 } : { lines: lines.slice(0, max), more: lines.length - max };
  }

  // The line diff of two lists of lines: [{ op: 'same' | 'del' | 'add', text }].
  // Common ends first; the middle by an exact longest common subsequence
  // when its table has at most 2,000,000 cells, else all removed then added.
  function diffLines(a, b) {
    var start = 0;
    while (start < a.length && start < b.length && a[start] === b[start]) start++;
    var endA = a.length;
    var endB = b.length;
    while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
      endA--;
      endB--;
    }
    var out = [];
    var i;
    for (i = 0; i < start; i++) out.push({ op: 'same', text: a[i] });
    var n = endA - start;
    var m = endB - start;
    if (n * m > DIFF_CELLS) {
      for (i = start; i < endA; i++) out.push({ op: 'del', text: a[i] });
      for (i = start; i < endB; i++) out.push({ op: 'add', text: b[i] });
    } else if (n > 0 || m > 0) {
      // lengths of the common subsequence of the suffixes, row by row
      var width = m + 1;
      var table = new Uint32Array((n + 1) * width);
      for (var x = n - 1; x >= 0; x--) {
        for (var y = m - 1; y >= 0; y--) {
          table[x * width + y] =
            a[start + x] === b[start + y]
              ? table[(x + 1) * width + y + 1] + 1
              : Math.max(table[(x + 1) * width + y], table[x * width + y + 1]);
        }
      }
      var p = 0;
      var q = 0;
      while (p < n && q < m) {
        if (a[start + p] === b[start + q]) {
          out.push({ op: 'same', text: a[start + p] });
          p++;
          q++;
        } else if (table[(p + 1) * width + q] >= table[p * width + q + 1]) {
          out.push({ op: 'del', text: a[start + p] });
          p++;
        } else {
          out.push({ op: 'add', text: b[start + q] });
          q++;
        }
      }
      for (; p < n; p++) out.push({ op: 'del', text: a[start + p] });
      for (; q < m; q++) out.push({ op: 'add', text: b[start + q] });
    }
    for (i = endA; i < a.length; i++) out.push({ op: 'same', text: a[i] });
    return out;
  }

  // An absolute http or https address of at most 2,048 characters, else null.
  function safeUrl(value) {
    if (typeof value !== 'string' || value.length > MAX_URL) return null;
    var parsed;
    try {
      parsed = new URL(value);
    } catch (e) {
      return null;
    }
    if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return null;
    return parsed.href;
  }

  // A link that opens in a new tab without a referrer or an opener.
  function link(doc, href, words) {
    var a = el(doc, 'a', 'kit-rw-link', words);
    a.href = href;
    a.target = '_blank';
    a.rel = 'noopener noreferrer nofollow';
    return a;
  }

  // A path on the page's own origin: exactly one leading "/" and no
  // backslash (which browsers read as "/").
  function ownPath(path) {
    return typeof path === 'string' && /^\/(?![\/\\])/.test(path) && path.indexOf('\\') < 0;
  }

  // Reads (or writes, with `body`) data as the viewer: the page's cookies,
  // no redirect followed, 20 s at most. Resolves { state: 'ok', data },
  // 'denied' (a redirect, 401, 403, 404), 'failed' or 'refused' (a path
  // that is not the page's own, never requested).
  function asViewer(path, options) {
    options = options || {};
    if (!ownPath(path)) return Promise.resolve({ state: 'refused' });
    var asText = options.as === 'text';
    var accept = asText ? 'text/plain' : options.as === 'blob' ? '*/*' : 'application/json';
    var controller = typeof AbortController === 'function' ? new AbortController() : null;
    var timer = setTimeout(function () {
      if (controller) controller.abort();
    }, VIEWER_WAIT_MS);
    var init = {
      method: options.method || (options.body !== undefined ? 'POST' : 'GET'),
      credentials: 'same-origin',
      redirect: 'manual',
      cache: 'no-store',
      headers: { Accept: accept },
      signal: controller ? controller.signal : undefined,
    };
    if (options.headers) {
      Object.keys(options.headers).forEach(function (k) {
        init.headers[k] = options.headers[k];
      });
    }
    if (options.body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(options.body);
    }
    return fetch(path, init)
      .then(function (response) {
        if (response.type === 'opaqueredirect' || (response.status >= 300 && response.status < 400)) return { state: 'denied' };
        if (response.status === 401 || response.status === 403 || response.status === 404) return { state: 'denied' };
        if (!response.ok) return { state: 'failed' };
        if (options.as === 'blob') {
          return response.blob().then(function (blob) {
            return { state: 'ok', data: blob };
          });
        }
        return response.text().then(function (body) {
          if (asText) return { state: 'ok', data: body };
          try {
            return { state: 'ok', data: JSON.parse(body) };
          } catch (e) {
            return { state: 'failed' };
          }
        });
      })
      .catch(function () {
        return { state: 'failed' };
      })
      .then(function (result) {
        clearTimeout(timer);
        return result;
      });
  }

  function fetchAsViewer(path, options) {
    return asViewer(path, options);
  }

  function sendAsViewer(path, body, options) {
    var o = {};
    Object.keys(options || {}).forEach(function (k) {
      o[k] = options[k];
    });
    o.method = 'POST';
    o.body = body === undefined ? {} : body;
    return asViewer(path, o);
  }

  // Whether `value` can stand as one path segment: not empty, and not "."
  // or "..", which a browser resolves as a step up or across the path
  // however it is written ("%2e" included), so that no encoding keeps it
  // one segment.
  function isSegment(value) {
    var s = text(value);
    return s !== '' && s !== '.' && s !== '..';
  }

  // One path segment of an address, for any identifier taken from a reply
  // or an answer: encoded whole ("/", "?", "#" and "%" included). A value
  // that cannot be one segment throws a kit failure; the kinds check with
  // `isSegment` first to say what their data lacks.
  function segment(value) {
    if (!isSegment(value)) fail('it names something that cannot be looked up.', 'bad-id');
    return encodeURIComponent(text(value));
  }

  var kit = {
    MAX_TEXT: MAX_TEXT,
    EVENT: EVENT,
    text: text,
    clean: clean,
    cleanLine: cleanLine,
    cut: cut,
    Failure: Failure,
    fail: fail,
    answerKey: answerKey,
    count: count,
    plural: plural,
    el: el,
    readButtons: readButtons,
    buttonRow: buttonRow,
    send: send,
    formText: formText,
    when: when,
    splitLines: splitLines,
    capLines: capLines,
    diffLines: diffLines,
    safeUrl: safeUrl,
    link: link,
    ownPath: ownPath,
    isSegment: isSegment,
    segment: segment,
    asViewer: asViewer,
    fetchAsViewer: fetchAsViewer,
    sendAsViewer: sendAsViewer,
    // local times of a schedule
    readClock: readClock,
    readMoment: readMoment,
    clockWords: clockWords,
    dayWords: dayWords,
  };

  // ---- Data kinds: the body that reads as the viewer, and live changes ----
  // (meeting, image, doc, vyr, deploy, card, todo, audio)
  //
  // `viewerBody(doc, load, draw)`: a body that shows "Loading…", then what
  // `draw(data, body)` returns for the data `load()` resolves ({ state:
  // 'ok', data }), or the line of a denied, failed or refused read. The
  // body's `data-kit-rw-state` says which; a failed read offers "Try
  // again". `reload({ quiet })` reads again; a quiet read keeps what is
  // shown until its answer is in (live changes, deploys being followed).
  var DATA_LINES = {
    loading: 'Loading\u2026',
    denied: 'This is not available to you.',
    failed: 'Could not load this. Try again.',
    refused: 'This could not be shown.',
  };

  function viewerBody(doc, load, draw) {
    var body = el(doc, 'div', 'kit-rw-data');
    var round = 0;
    function line(state, words, retry) {
      while (body.firstChild) body.removeChild(body.firstChild);
      body.setAttribute('data-kit-rw-state', state);
      var p = el(doc, 'p', 'kit-rw-data-line', words);
      if (state === 'loading') p.setAttribute('aria-live', 'polite');
      if (state === 'denied' || state === 'failed') p.setAttribute('role', 'status');
      body.appendChild(p);
      if (retry) {
        var again = el(doc, 'button', 'kit-rw-button kit-rw-data-retry', 'Try again');
        again.type = 'button';
        again.addEventListener('click', function () {
          reload();
        });
        body.appendChild(again);
      }
    }
    function show(result, mine) {
      if (mine !== round) return;
      if (!result || result.state === 'failed') return line('failed', DATA_LINES.failed, true);
      if (result.state === 'denied') return line('denied', DATA_LINES.denied, false);
      if (result.state !== 'ok') return line('failed', DATA_LINES.refused, false);
      var drawn;
      try {
        drawn = draw(result.data, body);
      } catch (e) {
        var words = e && e.kitFailure ? String(e.message) : 'something went wrong while drawing it.';
        return line('failed', 'This could not be shown: ' + words, false);
      }
      while (body.firstChild) body.removeChild(body.firstChild);
      body.setAttribute('data-kit-rw-state', 'drawn');
      if (drawn) body.appendChild(drawn);
    }
    function reload(options) {
      round += 1;
      var mine = round;
      if (!(options && options.quiet && body.getAttribute('data-kit-rw-state') === 'drawn')) line('loading', DATA_LINES.loading, false);
      var started;
      try {
        started = Promise.resolve(load());
      } catch (e) {
        started = Promise.resolve({ state: 'failed' });
      }
      return started
        .then(
          function (result) {
            show(result, mine);
          },
          function () {
            show({ state: 'failed' }, mine);
          },
        )
        .then(function () {
          return body.getAttribute('data-kit-rw-state');
        });
    }
    reload();
    return { body: body, reload: reload };
  }

  // Reads several paths in turn; the first read that is not ok ends it with
  // its state, else { state: 'ok', data: [answers] }.
  function allAsViewer(paths) {
    var answers = [];
    var chain = Promise.resolve({ state: 'ok' });
    paths.forEach(function (p) {
      chain = chain.then(function (last) {
        if (last.state !== 'ok') return last;
        return asViewer(typeof p === 'string' ? p : p.path, typeof p === 'string' ? undefined : p).then(function (r) {
          if (r.state === 'ok') answers.push(r.data);
          return r;
        });
      });
    });
    return chain.then(function (last) {
      return last.state === 'ok' ? { state: 'ok', data: answers } : last;
    });
  }

  // An identifier read from a reply: a UUID, else null.
  function uuid(value) {
    var s = text(value).trim();
    return /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(s) ? s.toLowerCase() : null;
  }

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
  function live(path, options) {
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
    if (!watcher && typeof MutationObserver === 'function' && root && root.document) {
      watcher = new MutationObserver(liveSweep);
      watcher.observe(root.document.documentElement, { childList: true, subtree: true });
    }
    return function () {
      sub.element = { isConnected: false };
      sub.seen = true;
      liveSweep();
    };
  }

  // A stored file's data address: the stat first (its "size" within
  // `max` bytes), then the file itself, read as the viewer. `paths` holds
  // `stat` and `download`; the answer is { state, data: 'data:…' }, with
  // state 'too-large' for a file over the limit.
  function storedFile(paths, max, kinds) {
    var check = paths.stat ? asViewer(paths.stat) : Promise.resolve({ state: 'ok', data: null });
    return check.then(function (stat) {
      if (stat.state !== 'ok') return stat;
      if (paths.stat) {
        var size = stat.data && typeof stat.data.size === 'number' ? stat.data.size : NaN;
        if (!(size >= 0)) return { state: 'failed' };
        if (size > max) return { state: 'too-large', size: size };
      }
      return asViewer(paths.download, { as: 'blob' }).then(function (file) {
        if (file.state !== 'ok') return file;
        if (file.data.size > max) return { state: 'too-large', size: file.data.size };
        var type = String(file.data.type || '').split(';')[0].trim().toLowerCase();
        if (!kinds.test(type)) return { state: 'failed' };
        return dataAddress(file.data).then(function (href) {
          return href ? { state: 'ok', data: href } : { state: 'failed' };
        });
      });
    });
  }

  function dataAddress(blob) {
    return new Promise(function (resolve) {
      var reader = new FileReader();
      reader.onload = function () {
        resolve(typeof reader.result === 'string' ? reader.result : null);
      };
      reader.onerror = function () {
        resolve(null);
      };
      reader.readAsDataURL(blob);
    });
  }

  // Settings of the data kinds: the domain under which the platform's apps
  // run (an app answers at https://{app}.{org}.{appDomain}/). A page may
  // set them before the kinds draw.
  var settings = { appDomain: 'morvane-apps.host' };
  if (root && root.MorvaneReplyWidgetSettings && typeof root.MorvaneReplyWidgetSettings.appDomain === 'string') {
    settings.appDomain = root.MorvaneReplyWidgetSettings.appDomain;
  }

  kit.settings = settings;
  kit.storedFile = storedFile;
  kit.DATA_LINES = DATA_LINES;
  kit.viewerBody = viewerBody;
  kit.allAsViewer = allAsViewer;
  kit.uuid = uuid;
  kit.live = live;
  // ---- end of the data kinds' block ----

  if (typeof module === 'object' && module && module.exports) module.exports = kit;
  var host = root && root.MorvaneReplyWidgets;
  if (host && host.kit) {
    Object.keys(kit).forEach(function (k) {
      host.kit[k] = kit[k];
    });
    host.fetchAsViewer = fetchAsViewer;
    host.sendAsViewer = sendAsViewer;
  }
})(typeof window !== 'undefined' ? window : undefined);
