// The session stream's cursor: where it resumes, the address it opens, its
// waits and its refusals (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { RETRY_MAX_MS, RETRY_MIN_MS, backoff, number, refusalOf, resumeIndex, rowSeq, streamAddress } from './stream-cursor.mjs';

test('decimal counts only', () => {
  assert.deepEqual(['0', '12', '007', '', '-1', '1.5', ' 3', '3a', null, undefined, 4].map(number),
    [0, 12, 7, null, null, null, null, null, null, null, 4]);
});

test('the stream resumes past every row the page holds or was sent', () => {
  for (const [floor, seqs, seen, stale, want] of [
    [0, [], null, false, 0],
    [40, [], null, false, 40],
    [40, ['12', '44', '43'], null, false, 45],
    [40, ['12'], null, false, 40],
    [40, ['44'], 50, false, 51],
    [40, ['60'], 50, false, 61],
    [0, [], 0, false, 1],
    [40, ['x', '', '-3'], null, false, 40],
    // Rebuilt transcript: the boundary alone.
    [40, ['60'], 70, true, 40],
  ]) {
    assert.equal(resumeIndex(floor, seqs, seen, stale), want, `${floor} ${seqs} ${seen} ${stale}`);
  }
});

const HERE = 'http://127.0.0.1:4000/ui/sessions/alpha';

test("the stream's address: after the last event id on hosted pages, else since the resume index", () => {
  const since = (n) => () => n;
  for (const [base, hosted, position, sinceOf, turns, want] of [
    ['/ui/sessions/alpha/stream', false, null, since(12), null, '/ui/sessions/alpha/stream?since=12'],
    // A position counts only on hosted pages.
    ['/ui/sessions/alpha/stream', false, '88', since(12), null, '/ui/sessions/alpha/stream?since=12'],
    ['/t/m1/sessions/alpha/stream', true, '88', since(12), null, '/t/m1/sessions/alpha/stream?after=88'],
    ['/t/m1/sessions/alpha/stream', true, 'x', since(3), null, '/t/m1/sessions/alpha/stream?since=3'],
    ['/t/m1/sessions/alpha/stream', true, null, since(3), null, '/t/m1/sessions/alpha/stream?since=3'],
    // Set, never appended.
    ['/ui/s/stream?since=1&after=2&raw=1', false, null, since(9), null, '/ui/s/stream?raw=1&since=9'],
    // The turn count is told only to a stream that starts where the page was drawn.
    ['/ui/s/stream?turns=4&turns_from=12', false, null, since(12), '4', '/ui/s/stream?turns=4&turns_from=12&since=12'],
    ['/ui/s/stream?turns=4&turns_from=12', false, null, since(13), '4', '/ui/s/stream?since=13'],
    ['/ui/s/stream?turns=4&turns_from=12', false, null, since(12), '5', '/ui/s/stream?since=12'],
    ['/ui/s/stream?turns=4&turns_from=12', false, null, since(12), null, '/ui/s/stream?since=12'],
    ['/ui/s/stream?turns=4&turns_from=12', true, '30', since(12), '4', '/ui/s/stream?after=30'],
    ['/ui/s/stream?turns_from=12', false, null, since(12), '4', '/ui/s/stream?since=12'],
  ]) {
    assert.equal(streamAddress(base, HERE, hosted, position, sinceOf, turns), want, `${base} ${hosted} ${position}`);
  }
});

test('the resume index is worked out only when the address needs it', () => {
  let asked = 0;
  streamAddress('/t/s', HERE, true, '5', () => ++asked, null);
  assert.equal(asked, 0);
  streamAddress('/t/s', HERE, true, null, () => ++asked, null);
  assert.equal(asked, 1);
});

test("a stream event's first row", () => {
  for (const [data, seq] of [
    ['<li class="event" data-seq="17">x</li><li data-seq="18">', 17],
    ['<li\ndata-seq="3">', 3],
    ['<li data-seqx="3">', null],
    ['<div data-seq="3">', null],
    ['<li data-seq="">', null],
    ['', null],
    [null, null],
  ]) {
    assert.equal(rowSeq(data), seq, String(data));
  }
});

test('the wait doubles from one second up to thirty', () => {
  const waits = [RETRY_MIN_MS];
  while (waits.length < 8) waits.push(backoff(waits.at(-1)));
  assert.deepEqual(waits, [1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
  assert.equal(RETRY_MAX_MS, 30000);
});

test('a refusal says its code and words', () => {
  for (const [name, data, code, human, replaced] of [
    ['stream_resume_gap', '{"code":"live_streams"}', 'resume_gap', undefined, false],
    ['stream_resume_gap', '', 'resume_gap', '', false],
    ['stream_refused', '{"code":"live_streams","human":"Too many live views."}', 'live_streams', 'Too many live views.', false],
    ['stream_refused', '{"code":"transcript_too_large"}', 'transcript_too_large', undefined, false],
    ['stream_refused', '{"human":"No."}', 'refused', 'No.', false],
    ['stream_refused', '{"code":7,"human":8}', 'refused', undefined, false],
    ['stream_refused', 'The machine is busy', 'refused', 'The machine is busy', false],
    ['stream_refused', '', 'refused', '', false],
    ['stream_refused', '{"code":"stream_replaced","human":"Replaced by a newer view."}', 'stream_replaced',
      'Replaced by a newer view.', true],
    ['stream_refused', 'replaced by a newer view', 'refused', 'replaced by a newer view', true],
  ]) {
    const read = refusalOf(name, data);
    assert.equal(read.code, code, `${name} ${data}`);
    assert.equal(read.replaced, replaced, `${name} ${data}`);
    if (human !== undefined) assert.equal(read.human, human, `${name} ${data}`);
  }
});
