// The lines of a text and the line diff of two texts.
import { text } from './text.mjs';

var DIFF_CELLS = 2000000;

// Lines of a text: carriage returns as line feeds, one trailing empty
// line dropped.
export function splitLines(value) {
  var lines = text(value).replace(/\r\n?/g, '\n').split('\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

// At most `max` lines and how many were left out.
export function capLines(lines, max) {
  return lines.length <= max ? { lines: lines, more: 0 } : { lines: lines.slice(0, max), more: lines.length - max };
}

// The line diff of two lists of lines: [{ op: 'same' | 'del' | 'add', text }].
// Common ends first; the middle by an exact longest common subsequence
// when its table has at most 2,000,000 cells, else all removed then added.
export function diffLines(a, b) {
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
