// Sending in place: the addresses beside the send address, and what a
// send's answer says (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { besidePrompt, cancelAddress, heldCancelAction, sendOutcome } from './send.mjs';

test("a held message's Cancel and the Interrupt sit beside the send address", () => {
  for (const [action, id, cancel, interrupt] of [
    ['/ui/sessions/alpha/_prompt', 'q1', '/ui/sessions/alpha/_queued/q1/_cancel', '/ui/sessions/alpha/_interrupt'],
    ['/ui/sessions/alpha/_prompt?view=chat', 'q 2/3', '/ui/sessions/alpha/_queued/q%202%2F3/_cancel?view=chat',
      '/ui/sessions/alpha/_interrupt?view=chat'],
    ['/ui/sessions/alpha/_prompt#x', 'q1', '/ui/sessions/alpha/_queued/q1/_cancel#x', '/ui/sessions/alpha/_interrupt#x'],
    // No send address: neither.
    ['/ui/sessions/alpha/_prompts', 'q1', null, null],
    ['/ui/sessions/alpha', 'q1', null, null],
    ['', 'q1', null, null],
    [null, 'q1', null, null],
  ]) {
    assert.equal(cancelAddress(action, id), cancel, `${action} cancel`);
    assert.equal(besidePrompt(action, '/_interrupt'), interrupt, `${action} interrupt`);
  }
});

test("a Cancel form is known by its address", () => {
  for (const [action, held] of [
    ['/ui/sessions/alpha/_queued/q1/_cancel', true],
    ['/ui/sessions/alpha/_queued/q%201/_cancel?x=1', true],
    ['/ui/sessions/alpha/_queued/q1/_cancel#t', true],
    ['/ui/sessions/alpha/_queued//_cancel', false],
    ['/ui/sessions/alpha/_queued/q1/_cancel/more', false],
    ['/ui/sessions/alpha/_queued/a/b/_cancel', false],
    ['/ui/sessions/alpha/_prompt', false],
    [null, false],
  ]) {
    assert.equal(heldCancelAction(action), held, action);
  }
});

test("a send's answer: its outcome header first, then its status and where it ended", () => {
  for (const [outcome, status, to, want] of [
    ['woken', 200, null, 'woken'],
    ['held', 200, null, 'held'],
    ['queued', 202, null, 'held'],
    // An outcome this page does not know is never taken for a sent message.
    ['sent-somewhere', 204, null, 'unconfirmed'],
    ['', 204, null, 'unconfirmed'],
    [null, 204, null, 'sent'],
    [null, 200, '/ui/sessions/alpha/chat', 'page'],
    [null, 200, '/ui/sessions/alpha/clean', 'page'],
    [null, 200, '/ui/sessions/alpha/focus', 'page'],
    // A redirect anywhere else (the sign-in page) is a failure.
    [null, 200, '/ui/signin', 'failed'],
    [null, 200, '/ui/sessions/alpha/chat/x', 'failed'],
    [null, 200, null, 'failed'],
    [null, 409, null, 'failed'],
    [undefined, 502, null, 'failed'],
  ]) {
    assert.equal(sendOutcome(outcome, status, to), want, `${outcome} ${status} ${to}`);
  }
});
