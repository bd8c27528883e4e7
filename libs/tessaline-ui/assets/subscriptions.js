// The Subscriptions page's add form. The person pastes what the provider's
// setup command printed; this script finds the one token in it, checks the
// machine's public key against the fingerprint the platform recorded,
// empties the paste box and posts only the token sealed for that key:
// ECDH on P-256 with a one-time key pair, HKDF-SHA256, AES-256-GCM. The
// server never sees the token and only the machine can open it.
//
// Loaded where a module export object exists (Node's test runner), the
// script exports its pure functions and wires nothing.
(function () {
  'use strict';

  // The scheme label (HKDF info, first line of the additional data) and the
  // token prefix. The server module declares the same two texts
  // (SEAL_LABEL, TOKEN_PREFIX); a machine must open with this label.
  var SEAL_LABEL = 'tessaline-sealed-subscription-v01';
  var TOKEN_PREFIX = 'mvn-sub-tok1-';
  var TOKEN_CHARS = 'A-Za-z0-9_-';
  var MAX_JOIN_PASSES = 20;

  function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }

  // A token wrapped by a narrow terminal: a line ending in the prefix and
  // token characters, then a line of token characters only that does not
  // start another token. A line holding spaces is never joined.
  var WRAPPED = new RegExp(
    '(' + escapeRegExp(TOKEN_PREFIX) + '[' + TOKEN_CHARS + ']*)\\r?\\n' +
    '(?!' + escapeRegExp(TOKEN_PREFIX.slice(0, 7)) + ')' +
    '([' + TOKEN_CHARS + ']+)(?=\\r?\\n|$)');
  var TOKEN = new RegExp(escapeRegExp(TOKEN_PREFIX) + '[' + TOKEN_CHARS + ']{20,500}', 'g');

  var NO_TOKEN = 'There is no subscription token in what you pasted. Run claude setup-token and paste ' +
    'everything it prints, or just the line that starts with ' + TOKEN_PREFIX + '.';
  var MANY_TOKENS = 'What you pasted holds more than one token. Paste the output of one claude setup-token run.';
  var NO_PIN = 'Morvane has no key recorded for this Tessaline, so the page will not send a subscription to ' +
    'it. Connect the Tessaline again from the Machines page.';
  var BAD_KEY = 'This Tessaline did not send a usable key. Reload the page and try again.';
  var KEY_MISMATCH = 'This Tessaline\'s key does not match the one Morvane recorded when it was connected, ' +
    'so nothing was sent. Do not add subscriptions to it; tell whoever manages your Tessalines.';
  var NOT_SAVED = 'The Tessaline could not save the subscription. Try again.';
  var NO_CRYPTO = 'The page could not seal the subscription in this browser. Try again in an up-to-date browser.';

  // The pasted text to { token } or { error }.
  function extractToken(pasted) {
    var text = pasted == null ? '' : String(pasted);
    for (var pass = 0; pass < MAX_JOIN_PASSES; pass++) {
      var joined = text.replace(WRAPPED, '$1$2');
      if (joined === text) break;
      text = joined;
    }
    var found = text.match(TOKEN) || [];
    var distinct = [];
    for (var i = 0; i < found.length; i++) {
      if (distinct.indexOf(found[i]) === -1) distinct.push(found[i]);
    }
    if (distinct.length === 0) return { error: NO_TOKEN };
    if (distinct.length > 1) return { error: MANY_TOKENS };
    return { token: distinct[0] };
  }

  function hex(bytes) {
    var view = new Uint8Array(bytes);
    var out = '';
    for (var i = 0; i < view.length; i++) out += (view[i] < 16 ? '0' : '') + view[i].toString(16);
    return out;
  }

  // URL-safe or standard Base64, with or without "=", around spaces and line
  // ends (trimmed, as the server trims the key before its own check): the
  // bytes, or no bytes when the text does not decode.
  function fromB64url(text) {
    var s = String(text == null ? '' : text).trim().replace(/-/g, '+').replace(/_/g, '/');
    while (s.length % 4 !== 0) s += '=';
    try {
      var binary = atob(s);
      var out = new Uint8Array(binary.length);
      for (var i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
      return out;
    } catch (e) {
      return new Uint8Array(0);
    }
  }

  function toB64(bytes) {
    var view = new Uint8Array(bytes);
    var binary = '';
    for (var i = 0; i < view.length; i++) binary += String.fromCharCode(view[i]);
    return btoa(binary);
  }

  function subtle() {
    return globalThis.crypto.subtle;
  }

  // Lower-case hexadecimal SHA-256 of the key bytes.
  function fingerprint(bytes) {
    return subtle().digest('SHA-256', new Uint8Array(bytes)).then(hex);
  }

  function concat(parts) {
    var length = 0;
    for (var i = 0; i < parts.length; i++) length += parts[i].length;
    var out = new Uint8Array(length);
    var at = 0;
    for (var j = 0; j < parts.length; j++) {
      out.set(parts[j], at);
      at += parts[j].length;
    }
    return out;
  }

  // The token sealed for the machine's key: one-time public key (65 bytes),
  // nonce (12 bytes), then the ciphertext with its 16-byte tag.
  async function seal(keyBytes, instance, pin, token) {
    var c = subtle();
    var encoder = new TextEncoder();
    var machineKey = new Uint8Array(keyBytes);
    var machine = await c.importKey('raw', machineKey, { name: 'ECDH', namedCurve: 'P-256' }, false, []);
    var pair = await c.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
    var shared = await c.deriveBits({ name: 'ECDH', public: machine }, pair.privateKey, 256);
    var oneTime = new Uint8Array(await c.exportKey('raw', pair.publicKey));
    var hkdf = await c.importKey('raw', shared, 'HKDF', false, ['deriveKey']);
    var key = await c.deriveKey(
      { name: 'HKDF', hash: 'SHA-256', salt: concat([oneTime, machineKey]), info: encoder.encode(SEAL_LABEL) },
      hkdf, { name: 'AES-GCM', length: 256 }, false, ['encrypt']);
    var nonce = globalThis.crypto.getRandomValues(new Uint8Array(12));
    var additional = encoder.encode(SEAL_LABEL + '\n' + (instance || '') + '\n' + pin);
    var sealed = await c.encrypt({ name: 'AES-GCM', iv: nonce, additionalData: additional, tagLength: 128 },
      key, encoder.encode(token));
    return concat([oneTime, nonce, new Uint8Array(sealed)]);
  }

  // The form's values to { body } (the JSON object to post) or { error }.
  async function prepare(label, pasted, keyText, pin, instance, addedBy) {
    var name = String(label == null ? '' : label).trim();
    if (name === '') return { error: 'Give the subscription a name, like "John\'s Max".' };
    if (name.length > 60) return { error: 'Keep the name to 60 characters or fewer.' };
    if (!/^[0-9a-f]{64}$/.test(pin || '')) return { error: NO_PIN };
    var keyBytes = fromB64url(keyText);
    if (keyBytes.length !== 65 || keyBytes[0] !== 4) return { error: BAD_KEY };
    if ((await fingerprint(keyBytes)) !== pin) return { error: KEY_MISMATCH };
    var found = extractToken(pasted);
    if (found.error) return { error: found.error };
    var sealed = await seal(keyBytes, instance, pin, found.token);
    return {
      body: { label: name, sealed_b64: toB64(sealed), pin: pin, added_by: addedBy == null ? null : addedBy }
    };
  }

  // What the add's answer says: saved only for a 2xx whose body is the
  // page's JSON (a page drawn in its place, with 200 or not, saved
  // nothing); otherwise the answer's own sentence for the person, or
  // NOT_SAVED.
  function saveOutcome(status, type, answer) {
    var json = /^application\/(?:[\w.-]+\+)?json\s*(?:;|$)/i.test(type || '');
    var read = json && answer !== null && typeof answer === 'object' ? answer : null;
    if (status >= 200 && status <= 299 && read) return { saved: true };
    var said = read && [read.human, read.lines && read.lines.human, read.error && read.error.message].filter(function (line) {
      return typeof line === 'string' && line.trim() !== '';
    })[0];
    return { saved: false, human: said || NOT_SAVED };
  }

  var api = {
    saveOutcome: saveOutcome,
    NOT_SAVED: NOT_SAVED,
    extractToken: extractToken,
    fingerprint: fingerprint,
    seal: seal,
    prepare: prepare,
    fromB64url: fromB64url,
    toB64: toB64,
    hex: hex,
    SEAL_LABEL: SEAL_LABEL,
    TOKEN_PREFIX: TOKEN_PREFIX
  };
  if (typeof module === 'object' && module && module.exports) {
    module.exports = api;
    return;
  }

  function el(id) {
    return document.getElementById(id);
  }

  // Shows `text` (hidden when empty), marked with `kind` when given.
  function say(node, text, kind) {
    if (!node) return;
    node.textContent = text || '';
    node.hidden = !text;
    if (kind) node.setAttribute('data-kind', kind);
    else node.removeAttribute('data-kind');
  }

  // One submit listener on the document for every add form this page will
  // ever show. In-app navigation swaps the page body and runs this script
  // only the first time the site sees it, so a listener tied to the first
  // form would be gone after leaving the page and coming back, and the
  // browser would post the form itself.
  async function onSubmit(event) {
    var form = event.target;
    if (!form || form.id !== 'subscription-add') return;
    event.preventDefault();
    if (form.__subsBusy) return;
    form.__subsBusy = true;
    var status = el('subscription-add-status');
    var button = form.querySelector('button[type="submit"]');
    say(status, '');
    if (button) button.disabled = true;
    try {
      var paste = el('sub-pasted');
      var labelField = form.querySelector('[name="label"]');
      var prepared = await prepare(
        labelField ? labelField.value : '',
        paste ? paste.value : '',
        form.getAttribute('data-public-key'),
        form.getAttribute('data-pin'),
        form.getAttribute('data-instance'),
        form.getAttribute('data-added-by'));
      if (prepared.error) {
        say(status, prepared.error, 'error');
        return;
      }
      // Only the sealed copy exists from here on.
      if (paste) paste.value = '';
      var response = await fetch(form.getAttribute('action'), {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'content-type': 'application/json', accept: 'application/json' },
        body: JSON.stringify(prepared.body)
      });
      var answer = null;
      try {
        answer = await response.json();
      } catch (e) {
        answer = null;
      }
      var outcome = saveOutcome(response.status, response.headers.get('content-type'), answer);
      if (!outcome.saved) {
        say(status, outcome.human, 'error');
        return;
      }
      window.location.assign(form.getAttribute('data-done') || window.location.href);
    } catch (e) {
      say(status, NO_CRYPTO, 'error');
    } finally {
      form.__subsBusy = false;
      if (button) button.disabled = false;
    }
  }

  if (window.__tessalineSubscriptionsWired) return;
  window.__tessalineSubscriptionsWired = true;
  document.addEventListener('submit', onSubmit);
})();
