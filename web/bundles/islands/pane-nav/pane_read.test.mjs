// Which scripts of a pane run, and the address an answer stands for
// (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { answerAddress, runs } from './pane_read.mjs';

globalThis.location = new URL('https://desk.test/ui/sessions/a');

test('scripts run by their type', () => {
  const cases = [
    ['', true],
    ['text/javascript', true],
    ['application/javascript', true],
    ['module', true],
    ['application/json', false],
    ['text/template', false],
    ['importmap', false],
    ['text/javascript; charset=utf-8', false],
  ];
  for (const [type, want] of cases) assert.equal(runs(type), want, type);
});

test('an answer keeps the fragment asked for and is refused from another origin', () => {
  const asked = (s) => new URL(s);
  const cases = [
    ['redirected, the fragment stays', 'https://desk.test/ui/sessions/b', 'https://desk.test/ui/sessions/a#latest', 'https://desk.test/ui/sessions/b#latest'],
    ['no fragment asked', 'https://desk.test/ui/sessions/b', 'https://desk.test/ui/sessions/a', 'https://desk.test/ui/sessions/b'],
    ['another origin', 'https://elsewhere.test/ui', 'https://desk.test/ui/sessions/a#latest', null],
  ];
  for (const [name, answer, want1, want] of cases) {
    const got = answerAddress(answer, asked(want1));
    assert.equal(got ? got.href : null, want, name);
  }
});
