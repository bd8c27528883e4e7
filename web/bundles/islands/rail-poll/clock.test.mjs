// The rail's clock words (node --test), in UTC so that a moment's time of
// day reads the same wherever the suite runs.
process.env.TZ = 'UTC';
const { test } = await import('node:test');
const assert = (await import('node:assert/strict')).default;
const { ageWords, clockTime, coolingLine, readWords, shortAge, timeLine, withReading } = await import('./clock.mjs');

const MIN = 60;
const HOUR = 3600;
const DAY = 86400;

test('ages, short and in words, at each unit\'s edge', () => {
  const cases = [
    [0, 'now', 'just now'],
    [59, 'now', 'just now'],
    [60, '1m', '1 min ago'],
    [HOUR - 1, '59m', '59 min ago'],
    [HOUR, '1h', '1 h ago'],
    [DAY - 1, '23h', '23 h ago'],
    [DAY, '1d', '1 d ago'],
    [30 * DAY - 1, '29d', '29 d ago'],
    [30 * DAY, '1mo', '1 mo ago'],
    [400 * DAY, '13mo', '13 mo ago'],
  ];
  for (const [s, short, words] of cases) {
    assert.equal(shortAge(s), short, `${s}`);
    assert.equal(ageWords(s), words, `${s}`);
  }
});

test('a moment today reads as its time; earlier ones carry their day', () => {
  const now = Date.UTC(2026, 5, 10, 15, 30) / 1000;
  assert.equal(clockTime(Date.UTC(2026, 5, 10, 9, 5) / 1000, now), '09:05');
  assert.equal(clockTime(Date.UTC(2026, 5, 10, 0, 0) / 1000, now), '00:00');
  const yesterday = clockTime(Date.UTC(2026, 5, 9, 23, 59) / 1000, now);
  assert.match(yesterday, /^\S+ 23:59$/);
  assert.equal(yesterday, new Date(Date.UTC(2026, 5, 9)).toLocaleDateString(undefined, { weekday: 'short' }) + ' 23:59');
  const long = clockTime(Date.UTC(2026, 4, 1, 8, 0) / 1000, now);
  assert.equal(long, new Date(Date.UTC(2026, 4, 1)).toLocaleDateString(undefined, { day: 'numeric', month: 'short' }) + ' 08:00');
  assert.notEqual(long, yesterday.replace('23:59', '08:00'));
});

test('a row\'s time mark and its title', () => {
  const now = Date.UTC(2026, 5, 10, 15, 30) / 1000;
  const cases = [
    ['recent', [true, false, NaN, NaN], { text: 'now', title: 'Last event just now' }],
    ['recent and waiting', [true, true, NaN, NaN], { text: 'now', title: 'Waiting for you since just now' }],
    ['no time', [false, false, 0, 0], null],
    ['no time at all', [false, false, NaN, NaN], null],
    ['an event', [false, false, now - 5 * MIN, 0], { text: '5m', title: 'Last event 5 min ago, at 15:25' }],
    ['waiting', [false, true, now - 2 * HOUR, 0], { text: '2h', title: 'Waiting for you since 13:30 (2 h ago)' }],
    ['woken', [false, false, now - 3 * HOUR, now - 10 * MIN],
      { text: '3h', title: 'Last event 3 h ago, at 12:30. Woken 10 min ago' }],
    ['a clock ahead of the machine', [false, false, now + 30, 0], { text: 'now', title: 'Last event just now, at 15:30' }],
  ];
  for (const [name, args, want] of cases) assert.deepEqual(timeLine(...args, now), want, name);
});

test('the cooling sentence counts whole minutes up, one at least', () => {
  const cases = [
    [600, 'Its memory cache goes cold in about 10 min. Send it a message to keep it warm.'],
    [61, 'Its memory cache goes cold in about 2 min. Send it a message to keep it warm.'],
    [1, 'Its memory cache goes cold in about 1 min. Send it a message to keep it warm.'],
    [-300, 'Its memory cache goes cold in about 1 min. Send it a message to keep it warm.'],
  ];
  for (const [left, want] of cases) assert.equal(coolingLine(1000 + left, 1000), want, `${left}`);
  assert.equal(coolingLine(NaN, 1000), null);
});

test('a badge\'s reading, rounded to the nearest unit', () => {
  const cases = [
    [0, 'read just now'],
    [59, 'read just now'],
    [60, 'read 1 min ago'],
    [89, 'read 1 min ago'],
    [90, 'read 2 min ago'],
    [149, 'read 2 min ago'],
    [150, 'read 3 min ago'],
    [HOUR - 31, 'read 59 min ago'],
    [HOUR - 30, 'read 60 min ago'],
    [HOUR, 'read 1 h ago'],
    [HOUR + 1800, 'read 2 h ago'],
    [2 * DAY - 1, 'read 48 h ago'],
    [2 * DAY, 'read 2 d ago'],
  ];
  for (const [s, want] of cases) assert.equal(readWords(s), want, `${s}`);
});

test('the reading takes the place of the one a sentence had', () => {
  const cases = [
    ['Account a: 40% used.', 'read just now', 'Account a: 40% used (read just now).'],
    ['Account a: 40% used (read 5 min ago).', 'read 6 min ago', 'Account a: 40% used (read 6 min ago).'],
    ['Limits (weekly) of a (read 1 h ago).', 'read 2 h ago', 'Limits (weekly) of a (read 2 h ago).'],
    ['No full stop', 'read just now', 'No full stop (read just now).'],
  ];
  for (const [sentence, words, want] of cases) assert.equal(withReading(sentence, words), want, sentence);
});
