// The reply's sound read as whole samples however its chunks split them
// (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { wholeSamples } from './playback.mjs';

// The 16-bit little-endian samples of `bytes`.
function samples(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return Array.from({ length: bytes.length / 2 }, (_, i) => view.getInt16(i * 2, true));
}

// Feeds `all` in chunks of the sizes given; answers the samples read.
function read(all, sizes) {
  let carry = null;
  let at = 0;
  const out = [];
  for (const size of sizes) {
    const chunk = all.slice(at, at + size);
    at += size;
    const got = wholeSamples(carry, chunk.buffer);
    carry = got.carry;
    out.push(...samples(got.bytes));
  }
  return { out, carry };
}

test('samples split between chunks are read whole', () => {
  const want = [0, 1, -1, 32767, -32768, 258, -2];
  const all = new Uint8Array(want.length * 2);
  const view = new DataView(all.buffer);
  want.forEach((s, i) => view.setInt16(i * 2, s, true));
  const cases = [
    ['one chunk', [14]],
    ['even chunks', [4, 6, 4]],
    ['odd chunks', [3, 5, 1, 5]],
    ['byte by byte', Array(14).fill(1)],
    ['an empty chunk between', [3, 0, 11]],
  ];
  for (const [name, sizes] of cases) assert.deepEqual(read(all, sizes), { out: want, carry: null }, name);
  assert.deepEqual(read(all.slice(0, 13), [13]), { out: want.slice(0, 6), carry: all[12] }, 'a byte left over');
});
