// The microphone's frames heard as speech (node --test, on stand-in Talks
// and attempts): speech and quiet reported to the machine, talking over the
// reply, and the microphone muted while the agent speaks.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';

import { bargeWatch, speechReport, updateMute } from './mic.mjs';

const LOUD = 0.05;
const SOFT = 0.001;

// A Talk that records what it sends; `accept` says whether the socket took it.
function talk(accept = () => true) {
  const sent = [];
  return {
    sent,
    send(m) {
      const ok = accept(m);
      if (ok) sent.push(m);
      return ok;
    },
  };
}

test('speech is reported once, again only after a quarter second, and quiet after 300 ms', () => {
  const t = talk();
  const a = {};
  for (let i = 0; i < 5; i++) speechReport.call(t, a, LOUD, 20);
  assert.deepEqual(t.sent, [{ type: 'speech_activity', speaking: true }]);
  a.reportAt -= 250;
  speechReport.call(t, a, LOUD, 20);
  assert.equal(t.sent.length, 2, 'again after 250 ms');
  for (let i = 0; i < 14; i++) speechReport.call(t, a, SOFT, 20);
  assert.equal(t.sent.length, 2, '280 ms of quiet is not yet quiet');
  speechReport.call(t, a, SOFT, 20);
  assert.deepEqual(t.sent[2], { type: 'speech_activity', speaking: false, quiet_ms: 300 });
  speechReport.call(t, a, SOFT, 20);
  assert.equal(t.sent.length, 3, 'quiet is reported once');
  speechReport.call(t, a, LOUD, 20);
  assert.deepEqual(t.sent[3], { type: 'speech_activity', speaking: true }, 'speech again at once');
});

test('a report the socket did not take is made again with the next frame', () => {
  let open = false;
  const t = talk(() => open);
  const a = {};
  speechReport.call(t, a, LOUD, 20);
  assert.equal(t.sent.length, 0);
  open = true;
  speechReport.call(t, a, LOUD, 20);
  assert.deepEqual(t.sent, [{ type: 'speech_activity', speaking: true }]);
});

test('the reply ducks after 120 ms of the person talking over it, and only where that is allowed', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const run = (a, levels) => {
      const calls = [];
      const t = { attempt: a, duck: () => calls.push('duck'), unduck: () => calls.push('unduck') };
      for (const level of levels) bargeWatch.call(t, a, level, 20);
      return { calls, t };
    };
    const allowed = () => ({ barge: true, aec: true, speaking: true, ducked: false });
    assert.deepEqual(run(allowed(), Array(5).fill(LOUD)).calls, [], '100 ms');
    assert.deepEqual(run(allowed(), Array(6).fill(LOUD)).calls, ['duck'], '120 ms');
    assert.deepEqual(run(allowed(), [LOUD, LOUD, LOUD, SOFT, LOUD, LOUD, LOUD]).calls, [], 'a pause starts the count again');
    assert.deepEqual(run({ ...allowed(), aec: false }, Array(10).fill(LOUD)).calls, [], 'no echo canceller');
    assert.deepEqual(run({ ...allowed(), barge: false }, Array(10).fill(LOUD)).calls, [], 'barge-in off');
    assert.deepEqual(run({ ...allowed(), speaking: false }, Array(10).fill(LOUD)).calls, [], 'the agent silent');
    const { calls } = run(allowed(), Array(6).fill(LOUD));
    mock.timers.tick(1500);
    assert.deepEqual(calls, ['duck', 'unduck'], 'the reply goes on unless the speech is confirmed');
  } finally {
    mock.timers.reset();
  }
});

test('the microphone is muted while the agent speaks, unless the person may talk over it', () => {
  const cases = [
    [{ speaking: true, barge: false, aec: false }, true],
    [{ speaking: true, barge: true, aec: false }, true],
    [{ speaking: true, barge: true, aec: true }, false],
    [{ speaking: false, barge: false, aec: false }, false],
  ];
  for (const [state, mute] of cases) {
    const posted = [];
    const a = { ...state, muted: !mute, node: { port: { postMessage: (m) => posted.push(m) } } };
    updateMute(a);
    assert.deepEqual(posted, [{ mute }], JSON.stringify(state));
    updateMute(a);
    assert.equal(posted.length, 1, 'said once');
  }
});
