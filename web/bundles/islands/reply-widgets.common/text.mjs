// Text as the reply widgets take it from a reply: strings and finite
// numbers only, invisible characters out, one-line forms, cuts that never
// split a character, the kit's failures, answer keys, counts and the one
// way an element is made with its words as a text node.
export var MAX_TEXT = 20000;


// Invisible characters: controls, format, private-use, unassigned and
// surrogate code points, line and paragraph separators, the other
// default-ignorable characters and the blank braille cell. Tab and line
// feed stay.
var INVISIBLE =
  /[\p{Cc}\p{Cf}\p{Co}\p{Cn}\p{Cs}\p{Zl}\p{Zp}\u034F\u115F\u1160\u17B4\u17B5\u180B-\u180F\u2800\u3164\uFE00-\uFE0F\uFFA0\u{E0100}-\u{E01EF}]/gu;

export function text(value) {
  return typeof value === 'string' ? value : typeof value === 'number' && isFinite(value) ? String(value) : '';
}

// `value` without invisible characters (tab and line feed kept).
export function clean(value) {
  return text(value).replace(INVISIBLE, function (ch) {
    return ch === '\t' || ch === '\n' ? ch : '';
  });
}

// One line: cleaned, white space runs as one space, ends trimmed.
export function cleanLine(value) {
  return clean(value).replace(/\s+/g, ' ').trim();
}

// `value` cut to `max` characters (UTF-16 units) with "…" as the last
// one; never splits a surrogate pair.
export function cut(value, max) {
  var s = text(value);
  if (s.length <= max) return s;
  var end = max - 1;
  var code = s.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  return s.slice(0, end) + '\u2026';
}

// A failure a drawing function throws: `message` completes the kind's
// noun ("This chart could not be drawn: {message}"), `code` names it.
export function Failure(message, code) {
  this.message = message;
  this.code = code;
}
Failure.prototype.kitFailure = true;
export function fail(message, code) {
  throw new Failure(message, code);
}

// Words compared as answers: cleaned, lower-cased, spaces collapsed and
// trailing ".", "!", "?" and "…" dropped.
export function answerKey(value) {
  return cleanLine(value)
    .toLowerCase()
    .replace(/[.!?\u2026\s]+$/u, '');
}

export function plural(n, one, many) {
  return n === 1 ? one : many;
}

export function count(n) {
  return Number(n).toLocaleString('en-US');
}

export function el(doc, name, className, words) {
  var node = doc.createElement(name);
  if (className) node.className = className;
  if (words !== undefined && words !== null) node.appendChild(doc.createTextNode(words));
  return node;
}
