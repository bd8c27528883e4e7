// The paused panel's words when the microphone's lease went (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { pausedWords } from './lease.mjs';

test('stopped from the desktop, or taken by another', () => {
  const stopped = { reason: 'stopped', line: 'Microphone stopped from the desktop.', button: 'Turn it back on' };
  const cases = [
    ['stopped', { reason: 'stopped', by: 'Studio' }, stopped],
    ['taken by an app', { reason: 'taken', by: 'Voice Memo' }, { reason: 'taken', line: 'Voice Memo took the microphone.', button: 'Take it back' }],
    ['taken by another tab', { reason: 'taken', by: 'another tab' }, { reason: 'taken', line: 'Another session took the microphone.', button: 'Take it back' }],
    ['taken, no name', { reason: 'taken' }, { reason: 'taken', line: 'Another session took the microphone.', button: 'Take it back' }],
    ['no reason', {}, { reason: 'taken', line: 'Another session took the microphone.', button: 'Take it back' }],
    ['nothing said', null, { reason: 'taken', line: 'Another session took the microphone.', button: 'Take it back' }],
  ];
  for (const [name, info, want] of cases) assert.deepEqual(pausedWords(info), want, name);
});
