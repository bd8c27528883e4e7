// The settings saver (one post at a time, the newest pick last) and how a
// Sleep post's answer is read (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { Saver, sleepAnswer } from './box-settings.mjs';

// A saver whose posts the test answers one by one.
function rig(confirmed) {
  const posts = [];
  const undone = [];
  const saver = new Saver(
    confirmed,
    (value, newer) =>
      new Promise((resolve) => {
        posts.push({ value, newer, answer: resolve });
      }),
    (value) => undone.push(value),
  );
  const settle = async (saved) => {
    posts.find((p) => !p.done).done = true;
    posts.filter((p) => p.done).at(-1).answer(saved);
    await new Promise((r) => setImmediate(r));
  };
  return { saver, posts, undone, settle };
}

test('picks made while a save is out: only the newest is sent after it', async () => {
  const { saver, posts, undone, settle } = rig('enter');
  saver.pick('mod');
  saver.pick('alt');
  saver.pick('enter');
  assert.deepEqual(posts.map((p) => p.value), ['mod']);
  assert.equal(posts[0].newer(), true);
  await settle(true);
  assert.deepEqual(posts.map((p) => p.value), ['mod', 'enter']);
  assert.equal(posts[1].newer(), false);
  await settle(true);
  assert.equal(saver.confirmed, 'enter');
  assert.deepEqual(undone, []);
});

test('a refused save puts back the last value the server took, unless a pick waits', async () => {
  const { saver, posts, undone, settle } = rig('enter');
  saver.pick('mod');
  await settle(true);
  saver.pick('alt');
  await settle(false);
  assert.deepEqual(undone, ['mod']);
  assert.equal(saver.confirmed, 'mod');

  // Refused while a newer pick waits: nothing is put back, the pick goes.
  saver.pick('enter');
  saver.pick('alt');
  await settle(false);
  assert.deepEqual(undone, ['mod']);
  assert.deepEqual(posts.map((p) => p.value), ['mod', 'alt', 'enter', 'alt']);
  await settle(false);
  assert.deepEqual(undone, ['mod', 'mod']);
  // Free again: the next pick posts at once.
  saver.pick('enter');
  assert.equal(posts.length, 5);
});

test("a Sleep post is saved only when its answer is the server's success toast", () => {
  const SUCCESS = '<div data-toast="success" class="xkr-toast">Saved</div>';
  const REFUSED = '\n <div data-toast="error">Not allowed</div>';
  for (const [ok, redirected, text, want] of [
    [true, false, SUCCESS, 'saved'],
    [true, false, '  ' + SUCCESS, 'saved'],
    [true, true, SUCCESS, 'signed-out'],
    [true, true, '<html>sign in</html>', 'signed-out'],
    [false, false, SUCCESS, 'toast'],
    [false, false, REFUSED, 'toast'],
    [true, false, REFUSED, 'toast'],
    [true, false, '<div data-toast-x="success">', 'failed'],
    [false, false, 'Bad Gateway', 'failed'],
    [true, false, '', 'failed'],
  ]) {
    assert.equal(sleepAnswer(ok, redirected, text), want, `${ok} ${redirected} ${text}`);
  }
});
