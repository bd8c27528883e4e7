// The line of words Talk holds back (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { heldLine } from './lane.mjs';

test('when held words go, and the words unless the lane shows them', () => {
  // words, heard, state, due, thinkOn, now
  const cases = [
    ['sending', ['fix it', 'x', 'due', null, false, 0], 'Holding: \u201cfix it\u201d \u2014 sending now.'],
    ['the agent busy', ['fix it', 'x', 'waiting_for_claude', 5000, false, 0], 'Holding: \u201cfix it\u201d \u2014 waiting for me to finish.'],
    ['counting down', ['fix it', 'x', 'gathering', 4200, false, 1000], 'Holding: \u201cfix it\u201d \u2014 sends in 4 s.'],
    ['a second past its time', ['fix it', 'x', 'gathering', 1000, false, 2000], 'Holding: \u201cfix it\u201d \u2014 sends in 0 s.'],
    ['thinking out loud', ['fix it', 'x', 'gathering', null, true, 0], 'Holding: \u201cfix it\u201d \u2014 waiting while you speak, or say \u201cover\u201d.'],
    ['the lane shows the words', ['fix it', 'fix it', 'gathering', null, false, 0], 'Holding \u2014 waiting while you speak.'],
    ['over only while gathering', ['fix it', 'x', 'due', null, true, 0], 'Holding: \u201cfix it\u201d \u2014 sending now.'],
  ];
  for (const [name, args, want] of cases) assert.equal(heldLine(...args), want, name);
});
