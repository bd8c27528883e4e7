// The lines of a prompt in the notes' form, as the dressing reads them
// (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { lineKind } from './dress.mjs';

// The kinds of the lines of `text` in turn, up to its rule.
function kinds(text) {
  const out = [];
  let inNote = false;
  for (const line of text.split('\n')) {
    const seen = lineKind(line, inNote);
    inNote = seen.inNote;
    out.push(seen.kind);
    if (seen.kind === 'rule') break;
  }
  return out;
}

test('heads, quotes, notes and the rule; a note\'s own lines are only its own', () => {
  const cases = [
    ['a whole form', 'Notes on your last reply:\n\n> the words\nthe note\n\n---\nmessage',
      ['head', 'blank', 'quote', 'note', 'blank', 'rule']],
    ['a quote mark inside a note', 'Notes on your last reply:\n\nnote\n> still the note', ['head', 'blank', 'note', 'note']],
    ['a rule inside a note', 'Notes on your last reply:\n\nnote\n---', ['head', 'blank', 'note', 'note']],
    ['a head inside a note', 'Notes on your last reply:\n\nnote\nNotes on your other reply:', ['head', 'blank', 'note', 'note']],
    ['escaped lines', 'Notes on your last reply:\n\n\\> a\n\\---\n\\plain\nback \\ slash', ['head', 'blank', 'escaped', 'escaped', 'note', 'note']],
    ['a blank line ends the note', 'Notes on your last reply:\n\nnote\n\n> quote', ['head', 'blank', 'note', 'blank', 'quote']],
    ['white space is blank', 'Notes on your last reply:\n \u00a0\t\nnote', ['head', 'blank', 'note']],
  ];
  for (const [name, text, want] of cases) assert.deepEqual(kinds(text), want, name);
});
