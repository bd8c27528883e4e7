// The Subscriptions page script's pure functions under Node's test runner:
// finding the token in pasted text, the form checks in order, the key
// decoding, and a sealed token opened again with Node's own ECDH, HKDF and
// AES-GCM, which pins the byte layout a machine reads.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const subs = require(path.join(here, '..', '..', 'assets', 'subscriptions.js'));

const PREFIX = subs.TOKEN_PREFIX;
const BODY = 'AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-AbCdEfGhIjKlMnOpQrStUvWxYz0123456789';
const TOKEN = PREFIX + BODY;
const NO_TOKEN = 'There is no subscription token in what you pasted. Run claude setup-token and paste ' +
  'everything it prints, or just the line that starts with ' + PREFIX + '.';
const MANY = 'What you pasted holds more than one token. Paste the output of one claude setup-token run.';

test('the label and prefix are the fixed interop texts', () => {
  assert.equal(subs.SEAL_LABEL, 'tessaline-sealed-subscription-v01');
  assert.equal(subs.SEAL_LABEL.length, 33);
  assert.equal(subs.TOKEN_PREFIX, 'mvn-sub-tok1-');
  assert.equal(subs.TOKEN_PREFIX.length, 13);
});

test('extractToken', async (t) => {
  const cases = [
    ['alone', TOKEN, { token: TOKEN }],
    ['wrapped over three lines',
      'Your token:\n\n' + PREFIX + BODY.slice(0, 20) + '\n' + BODY.slice(20, 50) + '\r\n' + BODY.slice(50) +
      '\n\nStore this token securely.\n',
      { token: TOKEN }],
    ['advice on the next line is not joined',
      TOKEN + '\nUse this token by setting the TOKEN variable\n', { token: TOKEN }],
    ['a one-word line after the token is joined, as a wrap would be', TOKEN + '\nDone', { token: TOKEN + 'Done' }],
    ['the same token twice', TOKEN + '\n\n' + TOKEN + '\n', { token: TOKEN }],
    ['two tokens', TOKEN + '\n' + PREFIX + 'x'.repeat(30) + '\n', { error: MANY }],
    ['a piece under 20 characters', PREFIX + 'a'.repeat(19), { error: NO_TOKEN }],
    ['exactly 20 characters', PREFIX + 'a'.repeat(20), { token: PREFIX + 'a'.repeat(20) }],
    ['nothing pasted', '', { error: NO_TOKEN }],
    ['none at all', undefined, { error: NO_TOKEN }],
  ];
  for (const [name, pasted, want] of cases) {
    await t.test(name, () => assert.deepEqual(subs.extractToken(pasted), want));
  }
});

test('fromB64url reads either alphabet, padded or not; hex and toB64', () => {
  const bytes = Uint8Array.from([0xfb, 0xff, 0xbf, 0x00, 0x01]);
  // The key as written into the page may carry spaces or a line end around
  // it: trimmed first, or the padding would be counted wrong.
  for (const text of ['-_-_AAE', '-_-_AAE=', '+/+/AAE', '+/+/AAE=', ' -_-_AAE\n', '\t+/+/AAE= ']) {
    assert.deepEqual(subs.fromB64url(text), bytes, text);
  }
  assert.equal(subs.fromB64url('***').length, 0);
  assert.equal(subs.hex(bytes), 'fbffbf0001');
  assert.equal(subs.toB64(bytes), '+/+/AAE=');
});

// A machine key pair as the machine holds it.
function machineKey() {
  const ecdh = crypto.createECDH('prime256v1');
  ecdh.generateKeys();
  const raw = ecdh.getPublicKey();
  return {
    ecdh,
    raw,
    text: raw.toString('base64url'),
    pin: crypto.createHash('sha256').update(raw).digest('hex'),
  };
}

// Opens sealed bytes as a machine would.
function open(machine, sealed, instance) {
  const oneTime = sealed.subarray(0, 65);
  const nonce = sealed.subarray(65, 77);
  const body = sealed.subarray(77, sealed.length - 16);
  const tag = sealed.subarray(sealed.length - 16);
  const shared = machine.ecdh.computeSecret(oneTime);
  const key = Buffer.from(crypto.hkdfSync('sha256', shared, Buffer.concat([oneTime, machine.raw]),
    Buffer.from(subs.SEAL_LABEL), 32));
  const decipher = crypto.createDecipheriv('aes-256-gcm', key, nonce);
  decipher.setAAD(Buffer.from(subs.SEAL_LABEL + '\n' + instance + '\n' + machine.pin));
  decipher.setAuthTag(tag);
  return Buffer.concat([decipher.update(body), decipher.final()]).toString('utf8');
}

test('prepare seals the token for the machine, and only for it', async () => {
  const m = machineKey();
  const got = await subs.prepare('  Team Max ', 'printed:\n' + TOKEN + '\n', m.text, m.pin, 'inst-1', null);
  assert.deepEqual(Object.keys(got.body), ['label', 'sealed_b64', 'pin', 'added_by']);
  assert.equal(got.body.label, 'Team Max');
  assert.equal(got.body.pin, m.pin);
  assert.equal(got.body.added_by, null);
  const sealed = Buffer.from(got.body.sealed_b64, 'base64');
  assert.equal(sealed.length, 65 + 12 + TOKEN.length + 16);
  assert.equal(sealed[0], 4);
  assert.equal(open(m, sealed, 'inst-1'), TOKEN);
  // The instance is part of the additional data: another one fails.
  assert.throws(() => open(m, sealed, 'inst-2'));
  // Another machine cannot open it.
  assert.throws(() => open({ ...machineKey(), pin: m.pin, raw: m.raw }, sealed, 'inst-1'));
  // Each seal draws a fresh one-time key and nonce.
  const again = await subs.prepare('Team Max', TOKEN, m.text + '=', m.pin, 'inst-1', 'Ada');
  assert.notEqual(again.body.sealed_b64, got.body.sealed_b64);
  assert.equal(again.body.added_by, 'Ada');
});

test('prepare stops at the first failing check', async () => {
  const m = machineKey();
  const upper = m.pin.toUpperCase();
  const other = machineKey();
  const cases = [
    ['an empty label', ['', TOKEN, m.text, m.pin], 'Give the subscription a name, like "John\'s Max".'],
    ['a label of spaces', ['   ', TOKEN, m.text, m.pin], 'Give the subscription a name, like "John\'s Max".'],
    ['61 UTF-16 units', ['é'.repeat(59) + '😀', TOKEN, m.text, m.pin], 'Keep the name to 60 characters or fewer.'],
    ['an upper-case pin', ['Max', TOKEN, m.text, upper],
      'Morvane has no key recorded for this Tessaline, so the page will not send a subscription to it. ' +
      'Connect the Tessaline again from the Machines page.'],
    ['a compressed key', ['Max', TOKEN, Buffer.concat([Buffer.from([2]), m.raw.subarray(1, 65)]).toString('base64url'),
      m.pin], 'This Tessaline did not send a usable key. Reload the page and try again.'],
    ['no key', ['Max', TOKEN, '', m.pin], 'This Tessaline did not send a usable key. Reload the page and try again.'],
    ['another key', ['Max', TOKEN, other.text, m.pin],
      'This Tessaline\'s key does not match the one Morvane recorded when it was connected, so nothing was sent. ' +
      'Do not add subscriptions to it; tell whoever manages your Tessalines.'],
    ['no token', ['Max', 'nothing here', m.text, m.pin], NO_TOKEN],
  ];
  for (const [name, [label, pasted, key, pin], error] of cases) {
    assert.deepEqual(await subs.prepare(label, pasted, key, pin, '', null), { error }, name);
  }
  // Exactly 60 UTF-16 units is accepted (58 + one pair of two units).
  const sixty = await subs.prepare('é'.repeat(58) + '😀', TOKEN, m.text, m.pin, '', null);
  assert.ok(sixty.body, 'a label of 60 units');
});

test("an add's answer is a save only as the page's JSON with a 2xx status", () => {
  const JSON_TYPE = 'application/json';
  const HTML = 'text/html; charset=utf-8';
  const table = [
    ['saved', 200, JSON_TYPE, { id: 's1' }, { saved: true }],
    ['saved, a charset given', 201, 'application/json; charset=utf-8', { id: 's1' }, { saved: true }],
    // A page drawn in the answer's place saved nothing, whatever its status.
    ['a page with 200', 200, HTML, null, { saved: false, human: subs.NOT_SAVED }],
    ['a page with 503', 503, HTML, null, { saved: false, human: subs.NOT_SAVED }],
    ['JSON with no body', 200, JSON_TYPE, null, { saved: false, human: subs.NOT_SAVED }],
    ['no type', 200, null, { id: 's1' }, { saved: false, human: subs.NOT_SAVED }],
    ['a contract error', 503, JSON_TYPE, { code: 'offline', lines: { human: 'Nothing was changed.' } },
      { saved: false, human: 'Nothing was changed.' }],
    ['a top-level sentence', 409, JSON_TYPE, { human: 'That pin is old.' }, { saved: false, human: 'That pin is old.' }],
    ['an error object', 400, JSON_TYPE, { error: { message: 'Unreadable.' } }, { saved: false, human: 'Unreadable.' }],
    ['an empty sentence', 500, JSON_TYPE, { human: ' ' }, { saved: false, human: subs.NOT_SAVED }],
  ];
  for (const [what, status, type, answer, outcome] of table) {
    assert.deepEqual(subs.saveOutcome(status, type, answer), outcome, what);
  }
});
