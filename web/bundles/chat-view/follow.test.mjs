// When the conversation counts as at its end, and which addresses open at a
// turn (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { atEnd, firstBelow, linksTurn, scrollMeaning, upKey } from './follow.mjs';

test('at the end within two pixels', () => {
  // scrollHeight, scrollTop, clientHeight
  const cases = [
    [[1000, 600, 400], true],
    [[1000, 598, 400], true],
    [[1000, 597, 400], false],
    [[1000, 0, 400], false],
    [[300, 0, 400], true],
    [[1000, 600.5, 400], true],
  ];
  for (const [args, want] of cases) assert.equal(atEnd(...args), want, args.join(' '));
});

test('an address with a turn\'s anchor opens at that turn', () => {
  const cases = [
    ['#turn-3', true],
    ['#turn-', true],
    ['', false],
    ['#reply', false],
    ['#x-turn-3', false],
  ];
  for (const [hash, want] of cases) assert.equal(linksTurn(hash), want, hash);
});

test('a scroll at the end stays there; only the reader scrolling up leaves it', () => {
  // end in view, was at the end, scrollTop, the scrollTop before, the
  // column's height changed since, a touch or drag under way
  const cases = [
    ['the end in view', [true, false, 500, 900, false, false], 'end'],
    ['the layout moved the view down past the end', [false, true, 620, 600, false, false], 'back'],
    ['a rounding up', [false, true, 599, 600, false, false], 'back'],
    ['the reader scrolled up', [false, true, 400, 600, false, false], 'left'],
    ['already away, scrolling down', [false, false, 700, 600, false, false], 'left'],
    ['up to a shorter end, the column grown again since', [false, true, 400, 600, true, false], 'back'],
    ['up by a touch while rows land', [false, true, 400, 600, true, true], 'left'],
    ['already away while rows land', [false, false, 400, 600, true, false], 'left'],
  ];
  for (const [name, args, want] of cases) assert.equal(scrollMeaning(...args), want, name);
});

test('the keys that scroll up', () => {
  const key = (key, mods = {}) => ({ key, altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, ...mods });
  const cases = [
    [key('PageUp'), true],
    [key('ArrowUp'), true],
    [key('Home'), true],
    [key(' ', { shiftKey: true }), true],
    [key(' '), false],
    [key('PageDown'), false],
    [key('ArrowLeft'), false],
    [key('Home', { ctrlKey: true }), false],
    [key('ArrowUp', { altKey: true }), false],
  ];
  for (const [e, want] of cases) assert.equal(upKey(e), want, JSON.stringify(e));
});

test('the turn at the top of the view, found by few measures', () => {
  const bottoms = [100, 250, 400, 800, 1200];
  const cases = [
    [0, 0],
    [99, 0],
    [100, 1],
    [399, 2],
    [400, 3],
    [1199, 4],
    [5000, 4],
  ];
  for (const [top, want] of cases) {
    let measured = 0;
    const got = firstBelow(bottoms.length, (i) => (measured++, bottoms[i]), top);
    assert.equal(got, want, String(top));
    assert.ok(measured <= 3, `${measured} rows measured for ${top}`);
  }
  assert.equal(firstBelow(0, () => assert.fail('no row to measure'), 10), 0);
});
