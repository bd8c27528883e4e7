// The reply notes' text format, which the server reads back: white space as
// the server's reader counts it, clipping, the head, rule and escaped lines,
// reading a text's notes (`parse`) and writing notes as text (`compose`).
var HEAD = 'Notes on your ';
var RULE = '---';

// White space as the server's reader counts it (Unicode White_Space).
var WS = '\\t\\n\\u000b\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
export var WS_RUN = new RegExp('[' + WS + ']+', 'g');
export var LEAD = new RegExp('^[' + WS + ']+');
var TRAIL = new RegExp('[' + WS + ']+$');

export function trimEnd(s) {
  return s.replace(TRAIL, '');
}

export function trim(s) {
  return trimEnd(s.replace(LEAD, ''));
}

export function blank(s) {
  return s.replace(LEAD, '') === '';
}

export function noWhite(s) {
  return String(s || '').replace(WS_RUN, '');
}

export function chars(s) {
  return Array.from ? Array.from(s) : s.split('');
}

/* White-space runs become one space, the text is trimmed, and a text
   longer than `max` characters is cut, back to its last space when that
   lies past half the maximum, and "…" added. */
export function clip(text, max) {
  var t = trim(String(text || '').replace(WS_RUN, ' '));
  var cs = chars(t);
  if (cs.length <= max) return t;
  var cut = cs.slice(0, max).join('');
  var space = cut.lastIndexOf(' ');
  if (space > max / 2) cut = cut.slice(0, space);
  return cut + '\u2026';
}

export function headLine(line) {
  var l = trimEnd(line);
  return chars(l).length >= HEAD.length + 2 && l.indexOf(HEAD) === 0 && l.charAt(l.length - 1) === ':';
}

export function ruleLine(line) {
  return trimEnd(line) === RULE;
}

function lines(text) {
  return text.split('\n').map(function (l) {
    return l.charAt(l.length - 1) === '\r' ? l.slice(0, -1) : l;
  });
}

export function escapedLine(line) {
  var after = line.replace(/^\\+/, '');
  return after !== line && (after.charAt(0) === '>' || ruleLine(after) || headLine(after));
}

function needsEscape(line) {
  var after = line.replace(/^\\+/, '');
  return after.charAt(0) === '>' || ruleLine(after) || headLine(after);
}

/* Reads the notes of a text: { groups: [{ head, notes: [{ quote, note }] }],
   message }, or null when the text is not notes. */
export function parse(text) {
  if (typeof text !== 'string') return null;
  var ls = lines(trim(text));
  if (!headLine(ls[0])) return null;
  var groups = [];
  var message = '';
  var i = 0;
  while (i < ls.length) {
    var line = ls[i];
    if (blank(line)) {
      i++;
      continue;
    }
    if (ruleLine(line)) {
      message = trim(ls.slice(i + 1).join('\n'));
      break;
    }
    if (headLine(line)) {
      var head = trimEnd(line);
      groups.push({ head: head.slice(0, -1), notes: [] });
      i++;
      continue;
    }
    if (!groups.length) return null;
    var quotes = [];
    for (; i < ls.length && ls[i].charAt(0) === '>'; i++) {
      var q = ls[i].slice(1);
      if (q.charAt(0) === ' ') q = q.slice(1);
      quotes.push(trimEnd(q));
    }
    if (i === ls.length) return null;
    var own = [];
    for (; i < ls.length && !blank(ls[i]); i++) {
      if (ls[i].charAt(0) === '>' || ruleLine(ls[i])) return null;
      own.push(trimEnd(escapedLine(ls[i]) ? ls[i].slice(1) : ls[i]));
    }
    if (!own.length) return null;
    groups[groups.length - 1].notes.push({
      quote: quotes.filter(function (x) {
        return !blank(x);
      }).join('\n'),
      note: own.join('\n'),
    });
  }
  if (!groups.length) return null;
  for (var g = 0; g < groups.length; g++) if (!groups[g].notes.length) return null;
  return { groups: groups, message: message };
}

// The lines of one note as sent (quote lines, then escaped own lines).
function noteLines(n) {
  var out = [];
  if (n.quote) {
    var qs = lines(n.quote);
    for (var i = 0; i < qs.length; i++) out.push('> ' + qs[i]);
  }
  var own = String(n.note).split(/(?:\r?\n)+/);
  for (var j = 0; j < own.length; j++) {
    var l = trimEnd(own[j]);
    if (!l) continue;
    out.push(needsEscape(l) ? '\\' + l : l);
  }
  return out.join('\n');
}

/* Writes the notes as text: grouped by turn and fingerprint, each group
   under its head line, notes after a blank line. `whereOf(note)` says where
   the page draws a note: "L" in the latest reply, "E" elsewhere, "X" not. */
export function compose(notes, whereOf) {
  var groups = [];
  var byKey = {};
  for (var i = 0; i < notes.length; i++) {
    var k = notes[i].turn + '\u0000' + notes[i].fp;
    if (!byKey[k]) {
      byKey[k] = { notes: [] };
      groups.push(byKey[k]);
    }
    byKey[k].notes.push(notes[i]);
  }
  var parts = [];
  for (var g = 0; g < groups.length; g++) {
    var first = groups[g].notes[0];
    var head = whereOf(first) === 'L'
      ? 'Notes on your last reply:'
      : 'Notes on your earlier reply that starts \u201c' + (first.opening || 'an earlier message') + '\u201d:';
    var text = head;
    for (var n = 0; n < groups[g].notes.length; n++) text += '\n\n' + noteLines(groups[g].notes[n]);
    parts.push(text);
  }
  return parts.join('\n\n').replace(/\n+$/, '');
}

/* What a send carries with the kept `notes` and the `typed` message: the
   notes' ids and the text (the notes as text, the rule and the message), or
   undefined for a command or when there are no notes. A typed message that
   is already notes is sent as typed, carrying the notes it holds. */
export function carried(notes, typed, whereOf) {
  var text = typeof typed === 'string' ? typed : '';
  if (/^\s*\//.test(text)) return undefined;
  if (!notes.length) return undefined;
  var trimmed = trim(text);
  if (trimmed && parse(trimmed)) {
    var held = notes.filter(function (n) {
      return trimmed.indexOf(noteLines(n)) >= 0;
    });
    return { ids: held.map(function (n) { return n.id; }), message: trimmed };
  }
  var message = compose(notes, whereOf);
  if (trimmed) message += '\n\n' + RULE + '\n\n' + trimmed;
  return { ids: notes.map(function (n) { return n.id; }), message: message };
}
