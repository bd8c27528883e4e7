// The notes kept in this browser's local storage per session (the link
// base and the channel), at most 30 days.
var KEY_PREFIX = 'tessaline.reply-notes:';
var KEEP_MS = 30 * 24 * 3600 * 1000;

function channel() {
  var root = document.getElementById('sse-root');
  var c = root ? root.getAttribute('data-channel') : null;
  return c ? c : null;
}

export function storeKey() {
  var c = channel();
  if (c === null) return null;
  var meta = document.querySelector('meta[name="tessaline-link-base"]');
  var base = (meta ? meta.getAttribute('content') || '' : '').replace(/\/+$/, '');
  return KEY_PREFIX + base + '/sessions/' + encodeURIComponent(c);
}

export function readNotes(key) {
  if (!key) return [];
  var raw = null;
  try {
    raw = window.localStorage.getItem(key);
  } catch (e) {
    return [];
  }
  if (!raw) return [];
  var value;
  try {
    value = JSON.parse(raw);
  } catch (e2) {
    return [];
  }
  if (!Array.isArray(value)) return [];
  var now = Date.now();
  return value.filter(function (n) {
    return n !== null && typeof n === 'object' && !Array.isArray(n) && typeof n.id === 'string' &&
      typeof n.note === 'string' && typeof n.quote === 'string' && typeof n.at === 'number' && isFinite(n.at) &&
      now - n.at < KEEP_MS;
  });
}

export function writeNotes(key, list) {
  try {
    if (list.length) window.localStorage.setItem(key, JSON.stringify(list));
    else window.localStorage.removeItem(key);
    return true;
  } catch (e) {
    return false;
  }
}
