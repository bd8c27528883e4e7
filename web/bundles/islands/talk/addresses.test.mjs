// The addresses Talk uses, under each link base (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { socketUrl, workletUrl } from './addresses.mjs';

let base;
globalThis.document = {
  querySelector: () => (base === null ? null : { getAttribute: () => base }),
};

test('the relay\'s socket and the capture processor under each link base', () => {
  const cases = [
    ['the desktop\'s own pages', 'http://127.0.0.1:5000/ui/sessions/a', '/ui', 'ws://127.0.0.1:5000/api/sessions/c%2F1/talk', '/ui/static/islands/talk-worklet.js'],
    ['no link base', 'http://127.0.0.1:5000/ui/sessions/a', null, 'ws://127.0.0.1:5000/api/sessions/c%2F1/talk', '/ui/static/islands/talk-worklet.js'],
    ['a hosted machine', 'https://org.example.test/m/box/sessions/a', '/m/box/', 'wss://org.example.test/m/box/api/sessions/c%2F1/talk', '/m/box/static/islands/talk-worklet.js'],
  ];
  for (const [name, page, b, socket, worklet] of cases) {
    globalThis.location = new URL(page);
    base = b;
    assert.equal(socketUrl('c/1'), socket, name);
    assert.equal(workletUrl(), worklet, name);
  }
});
