// Talk's capture processor's resampler on fixed input under Node's test
// runner: the averaging down to 16 kHz, the 16-bit scaling and clamping,
// 640-byte little-endian frames, muting, and the same output whatever the
// size of the blocks the audio thread hands it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const { Resampler, FRAME_SAMPLES } = require(path.join(here, '..', '..', 'assets', 'islands', 'talk-worklet.js'));

// Runs `input` through a resampler at `rate` in blocks of `block` samples;
// answers the frames as arrays of signed 16-bit samples, and their sizes.
function run(rate, input, { block = 128, muted = false } = {}) {
  const frames = [];
  const sizes = [];
  const r = new Resampler(rate, (buffer) => {
    sizes.push(buffer.byteLength);
    const view = new DataView(buffer);
    const out = [];
    for (let i = 0; i < buffer.byteLength / 2; i++) out.push(view.getInt16(i * 2, true));
    frames.push(out);
  });
  r.muted = muted;
  for (let at = 0; at < input.length; at += block) r.push(Float32Array.from(input.slice(at, at + block)));
  return { frames, sizes };
}

test('a frame is 320 samples of 640 bytes', () => {
  assert.equal(FRAME_SAMPLES, 320);
  const { sizes } = run(16000, new Array(640).fill(0.1));
  assert.deepEqual(sizes, [640, 640]);
});

test('scaling: -1 is -32768, 1 is 32767, beyond is clamped', () => {
  const values = [0, 1, -1, 0.5, -0.5, 2, -3, 0.25];
  const expected = [0, 32767, -32768, 16383, -16384, 32767, -32768, 8191];
  const input = [];
  for (let i = 0; i < FRAME_SAMPLES; i++) input.push(values[i % values.length]);
  const { frames } = run(16000, input);
  assert.equal(frames.length, 1);
  assert.deepEqual(frames[0].slice(0, 8), expected);
});

test('the bytes are little-endian', () => {
  const r = [];
  const resampler = new Resampler(16000, (buffer) => r.push(new Uint8Array(buffer)));
  const input = new Float32Array(FRAME_SAMPLES);
  input[0] = 1; // 32767 = 0x7fff
  input[1] = -1; // -32768 = 0x8000
  resampler.push(input);
  assert.deepEqual([...r[0].slice(0, 4)], [0xff, 0x7f, 0x00, 0x80]);
});

test('each output sample is the average of the samples summed since the last', async (t) => {
  const cases = [
    // rate, the input pattern, the output it makes
    [48000, [0.3, 0.6, 0.9], Math.trunc(0.6 * 32767)],
    [32000, [0.2, 0.4], Math.trunc(0.30000001192092896 * 32767)],
    [32000, [-0.5, -0.25], Math.trunc(-0.375 * 32768)],
  ];
  for (const [rate, pattern, value] of cases) {
    await t.test(`${rate} Hz from ${pattern}`, () => {
      const input = [];
      for (let i = 0; i < FRAME_SAMPLES; i++) input.push(...pattern);
      const { frames } = run(rate, input);
      assert.equal(frames.length, 1);
      assert.ok(frames[0].every((s) => Math.abs(s - value) <= 1), `${frames[0].slice(0, 4)} against ${value}`);
    });
  }
});

test('a second of 44.1 kHz makes a second at 16 kHz, in any block size', () => {
  // The position sums a fraction that binary cannot hold exactly: the last
  // output sample of the second may wait for the next input sample.
  const input = [];
  for (let i = 0; i < 44101; i++) input.push(Math.sin((2 * Math.PI * 440 * i) / 44100) * 0.5);
  const small = run(44100, input, { block: 128 });
  const large = run(44100, input, { block: 44101 });
  const odd = run(44100, input, { block: 77 });
  assert.equal(small.frames.length, 50);
  assert.deepEqual(large.frames, small.frames);
  assert.deepEqual(odd.frames, small.frames);
  // A 440 Hz tone at half scale stays within half scale.
  const peak = Math.max(...small.frames.flat().map(Math.abs));
  assert.ok(peak > 15000 && peak <= 16384, `peak ${peak}`);
});

test('a muted processor writes zeros and keeps its pace', () => {
  const input = new Array(48000 / 50).fill(0.8); // 20 ms at 48 kHz
  const { frames, sizes } = run(48000, input, { muted: true });
  assert.deepEqual(sizes, [640]);
  assert.ok(frames[0].every((s) => s === 0));
});
