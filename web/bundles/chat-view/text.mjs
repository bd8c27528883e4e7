// The chat page's small text rules: numbers in attributes and the words two
// copies of a message are compared by.

// A decimal attribute's value, NaN for anything but digits.
export function decimal(text) {
  return typeof text === 'string' && /^[0-9]+$/.test(text) ? parseInt(text, 10) : NaN;
}

export function numberOr(text, fallback) {
  var n = decimal(text);
  return isNaN(n) ? fallback : n;
}

// A message's words with every white space taken out: the page's copy and
// the machine's copy of one message compare equal however each wrapped.
export function words(text) {
  return String(text || '').replace(/\s+/g, '');
}
