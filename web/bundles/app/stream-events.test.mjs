// The page's list of the session stream's events (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';

import { STREAM_EVENTS } from './stream-events.mjs';

test('every event the lifecycle acts on is listened for, once', async () => {
  assert.equal(new Set(STREAM_EVENTS).size, STREAM_EVENTS.length);
  for (const name of STREAM_EVENTS) assert.match(name, /^[a-z_]+$/);
  // The events the lifecycle reads by name: one missing from the list would
  // never reach it, and its id would not move the resume position.
  const lifecycle = await readFile(new URL('./stream.mjs', import.meta.url), 'utf8');
  const named = new Set([...lifecycle.matchAll(/name === '([a-z_]+)'/g)].map((m) => m[1]));
  assert.ok(named.size >= 10, [...named].join(' '));
  for (const name of named) assert.ok(STREAM_EVENTS.includes(name), name);
});
