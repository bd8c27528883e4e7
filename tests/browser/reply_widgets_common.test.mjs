// The reply widgets' common kit, its pure helpers under Node's own test
// runner: cleaning and cutting, reading quick-reply buttons and their
// messages, form text, time words, lines and the line diff (at its cell
// cap), safe addresses, own-origin paths and path segments.
//
//   node reply_widgets_common.test.mjs [ignored arguments]
import { test } from 'node:test';
import assert from 'node:assert/strict';

import kit from '../../web/bundles/islands/reply-widgets.common/kit.mjs';

test('cleaning removes invisible characters, keeps tab and line feed', () => {
  const cases = [
    ['a\u200Bb', 'ab'],
    ['a\u202Eb', 'ab'],
    ['a\u2028b\u2029c', 'abc'],
    ['a\u2800b', 'ab'],
    ['a\uE000b', 'ab'],
    ['a\u0007b\tc\nd\re', 'ab\tc\nde'],
    ['a\uFE0Fb\u{E0100}c', 'abc'],
    ['a\uD800b', 'ab'],
    ['\u00E9\u{1F600}', '\u00E9\u{1F600}'],
    [42, '42'],
    [{}, ''],
  ];
  for (const [input, want] of cases) assert.equal(kit.clean(input), want, JSON.stringify(input));
  assert.equal(kit.cleanLine('  a \n\t b\u200B  c  '), 'a b c');
});

test('cutting keeps the limit in length and never splits a pair', () => {
  assert.equal(kit.cut('abcdef', 6), 'abcdef');
  assert.equal(kit.cut('abcdefg', 6), 'abcde\u2026');
  assert.equal(kit.cut('abcdefg', 6).length, 6);
  assert.equal(kit.cut('abcd\u{1F600}xyz', 6), 'abcd\u2026');
});

test('buttons: labels, messages, caps and failures', () => {
  const long = 'x'.repeat(281);
  const read = kit.readButtons([
    'Yes',
    7,
    { label: 'Ship it', prompt: 'ship it.' },
    { label: 'Ship', prompt: 'Ship the build to staging' },
    { label: 'Long', prompt: long },
    { label: 'Exactly', prompt: 'y'.repeat(280) },
    { text: 'Draft', prompt: 'Please draft a note', mode: 'fill' },
    { label: 'Drop', variant: 'danger' },
    { label: '  <img src=x onerror=alert(1)>  ' },
    { label: 'Blank prompt', prompt: '   ', text: 'Use text' },
    'k',
    'l',
    'm',
  ]);
  assert.equal(read.buttons.length, 12);
  assert.equal(read.more, 1);
  const messages = read.buttons.map((b) => b.message);
  assert.deepEqual(messages.slice(0, 4), ['Yes', '7', 'Ship it', 'Ship the build to staging']);
  assert.equal(messages[4], 'Long');
  assert.equal(messages[5], 'y'.repeat(280));
  assert.deepEqual(read.buttons[6], { label: 'Draft', message: 'Please draft a note', fill: true, danger: false });
  assert.equal(read.buttons[7].danger, true);
  assert.equal(read.buttons[8].label, '<img src=x onerror=alert(1)>');
  assert.equal(read.buttons[9].message, 'Use text');
  assert.equal(kit.readButtons(['a'.repeat(130)]).buttons[0].label.length, 120);
  for (const [list, code, message] of [
    [[], 'no-buttons', 'it has no buttons.'],
    [{}, 'no-buttons', 'it has no buttons.'],
    [['ok', ' \u200B '], 'bad-button', 'button 2 has no label.'],
    [[{ prompt: 'x' }], 'bad-button', 'button 1 has no label.'],
  ]) {
    assert.throws(
      () => kit.readButtons(list),
      (e) => e.kitFailure === true && e.code === code && e.message === message,
    );
  }
});

test('answer keys ignore case, spaces and final marks', () => {
  assert.equal(kit.answerKey('  Go   Ahead!?… '), 'go ahead');
  assert.equal(kit.answerKey('Go ahead.'), kit.answerKey('go AHEAD'));
});

test('form text', () => {
  const pairs = [
    { label: 'Name', value: 'Ada' },
    { label: 'Note', value: '  ' },
  ];
  assert.equal(kit.formText('Sign up', pairs), 'Sign up\nName: Ada; Note: (left blank)');
  assert.equal(kit.formText('', pairs), 'Name: Ada; Note: (left blank)');
});

test('time words in the viewer local time', () => {
  const now = new Date(2026, 9, 11, 15, 0, 0).getTime(); // Oct 11 2026, local
  const local = (y, mo, d, h, mi) => {
    const t = new Date(y, mo, d, h, mi);
    const p = (n) => String(n).padStart(2, '0');
    return `${t.getFullYear()}-${p(t.getMonth() + 1)}-${p(t.getDate())}T${p(t.getHours())}:${p(t.getMinutes())}`;
  };
  assert.equal(kit.when(local(2026, 9, 11, 14, 2), now), '2:02 PM');
  assert.equal(kit.when(local(2026, 9, 11, 0, 5), now), '12:05 AM');
  assert.equal(kit.when(local(2026, 9, 10, 12, 0), now), 'Oct 10, 12:00 PM');
  assert.equal(kit.when(local(2025, 9, 10, 9, 30), now), 'Oct 10, 2025, 9:30 AM');
  assert.equal(kit.when('2026-10-11', now), 'Oct 11');
  assert.equal(kit.when('2024-02-29', now), 'Feb 29, 2024');
  for (const raw of ['tomorrow', '2026-13-01', '2026-02-30', '2026-10-11T25:00', '<b>']) {
    assert.equal(kit.when(raw, now), raw);
  }
});

test('lines and the line diff', () => {
  assert.deepEqual(kit.splitLines('a\r\nb\rc\n'), ['a', 'b', 'c']);
  assert.deepEqual(kit.splitLines('a\n\n'), ['a', '']);
  assert.deepEqual(kit.capLines(['a', 'b', 'c'], 2), { lines: ['a', 'b'], more: 1 });
  const ops = (a, b) => kit.diffLines(a, b).map((o) => (o.op === 'same' ? ' ' : o.op === 'del' ? '-' : '+') + o.text);
  assert.deepEqual(ops(['a', 'b', 'c', 'd'], ['a', 'c', 'x', 'd']), [' a', '-b', ' c', '+x', ' d']);
  assert.deepEqual(ops([], ['n']), ['+n']);
  assert.deepEqual(ops(['o'], []), ['-o']);
  assert.deepEqual(ops(['s'], ['s']), [' s']);
});

test('the diff at its cell cap: exact at 2,000,000 cells, removed then added past it', () => {
  // Middles of 1000 x 2000 lines (exactly the cap): the exact table finds
  // the common lines; one more line goes past the cap.
  const a = Array.from({ length: 1000 }, (_, i) => (i % 2 ? 'same' + i : 'a' + i));
  const b = Array.from({ length: 2000 }, (_, i) => (i < 1000 && i % 2 ? 'same' + i : 'b' + i));
  const exact = kit.diffLines(['top', ...a, 'end'], ['top', ...b, 'end']);
  assert.equal(exact.filter((o) => o.op === 'same').length, 2 + 500);
  const past = kit.diffLines(['top', ...a, 'x', 'end'], ['top', ...b, 'end']);
  assert.equal(past.filter((o) => o.op === 'same').length, 2);
  assert.equal(past.filter((o) => o.op === 'del').length, 1001);
  assert.equal(past.filter((o) => o.op === 'add').length, 2000);
  // Two texts of 3,000 different lines each are past the cap: no table is
  // built, every line is removed and added.
  const wide = kit.diffLines(Array.from({ length: 3000 }, (_, i) => 'l' + i), Array.from({ length: 3000 }, (_, i) => 'r' + i));
  assert.equal(wide.filter((o) => o.op === 'del').length, 3000);
  assert.equal(wide.filter((o) => o.op === 'add').length, 3000);
});

test('safe addresses and own-origin paths', () => {
  assert.equal(kit.safeUrl('https://example.com/a?b#c'), 'https://example.com/a?b#c');
  for (const bad of ['javascript:alert(1)', 'data:text/html,x', '//evil.example', '/relative', 'ftp://x', 'https://' + 'a'.repeat(2041), 5]) {
    assert.equal(kit.safeUrl(bad), null, String(bad).slice(0, 40));
  }
  for (const [path, ok] of [
    ['/api/me', true],
    ['//evil.example/x', false],
    ['/\\evil.example', false],
    ['/a\\b', false],
    ['https://evil.example', false],
    ['api/me', false],
    ['', false],
  ]) {
    assert.equal(kit.ownPath(path), ok, path);
  }
  assert.equal(kit.segment('a/../b?c#d %'), 'a%2F..%2Fb%3Fc%23d%20%25');
  // "." and ".." stay steps of the path whatever their encoding, so they
  // can never be one segment; longer runs of dots and encoded dots can.
  for (const [value, ok] of [['.', false], ['..', false], ['', false], [null, false], ['...', true], ['%2e%2e', true], ['.. ', true], [7, true]]) {
    assert.equal(kit.isSegment(value), ok, String(value));
    if (ok) assert.equal(new URL('/a/' + kit.segment(value) + '/b', 'http://h').pathname.split('/').length, 4, String(value));
    else assert.throws(() => kit.segment(value), (e) => e.kitFailure && e.code === 'bad-id', String(value));
  }
});

test('a refused path is never requested', async () => {
  let asked = 0;
  globalThis.fetch = () => {
    asked += 1;
    return Promise.reject(new Error('no'));
  };
  assert.deepEqual(await kit.fetchAsViewer('//evil.example/x'), { state: 'refused' });
  assert.deepEqual(await kit.sendAsViewer('https://evil.example/x', {}), { state: 'refused' });
  assert.equal(asked, 0);
  assert.deepEqual(await kit.fetchAsViewer('/api/me'), { state: 'failed' });
  assert.equal(asked, 1);
});
