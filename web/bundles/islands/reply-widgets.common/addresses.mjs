// Addresses a reply names: safe links to open, paths on the page's own
// origin, identifiers as one path segment, and UUIDs.
import { el, fail, text } from './text.mjs';

var MAX_URL = 2048;

// An absolute http or https address of at most 2,048 characters, else null.
export function safeUrl(value) {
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
export function link(doc, href, words) {
  var a = el(doc, 'a', 'kit-rw-link', words);
  a.href = href;
  a.target = '_blank';
  a.rel = 'noopener noreferrer nofollow';
  return a;
}

// A path on the page's own origin: exactly one leading "/" and no
// backslash (which browsers read as "/").
export function ownPath(path) {
  return typeof path === 'string' && /^\/(?![\/\\])/.test(path) && path.indexOf('\\') < 0;
}

// Whether `value` can stand as one path segment: not empty, and not "."
// or "..", which a browser resolves as a step up or across the path
// however it is written ("%2e" included), so that no encoding keeps it
// one segment.
export function isSegment(value) {
  var s = text(value);
  return s !== '' && s !== '.' && s !== '..';
}

// One path segment of an address, for any identifier taken from a reply
// or an answer: encoded whole ("/", "?", "#" and "%" included). A value
// that cannot be one segment throws a kit failure; the kinds check with
// `isSegment` first to say what their data lacks.
export function segment(value) {
  if (!isSegment(value)) fail('it names something that cannot be looked up.', 'bad-id');
  return encodeURIComponent(text(value));
}

// An identifier read from a reply: a UUID, else null.
export function uuid(value) {
  var s = text(value).trim();
  return /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(s) ? s.toLowerCase() : null;
}
