// The message box's settings saved as they are picked: the Sleep menu and
// the Enter-key control, each saved one post at a time.
import { firstParagraph, formPost, href } from './page.mjs';
import { failureToast, serverToast } from './failures.mjs';

// A choice saved on the server one post at a time: a pick made while a save
// is out only replaces the pick that waits, so the newest pick is the last
// one sent. `send(value, newer)` answers a promise of true (saved) or
// false, and asks `newer()` whether a pick waits before it tells the
// person anything; on false with no newer pick waiting, `undo(confirmed)`
// puts back the last value the server took.
export function Saver(confirmed, send, undo) {
  this.confirmed = confirmed;
  this.busy = false;
  this.waiting = null;
  this.send = send;
  this.undo = undo;
}

Saver.prototype.pick = function (value) {
  if (this.busy) {
    this.waiting = value;
    return;
  }
  this.post(value);
};

Saver.prototype.post = function (value) {
  var saver = this;
  saver.busy = true;
  saver.send(value, function () {
    return saver.waiting !== null;
  }).then(function (saved) {
    saver.busy = false;
    if (saved) saver.confirmed = value;
    if (saver.waiting !== null) {
      var next = saver.waiting;
      saver.waiting = null;
      saver.post(next);
    } else if (!saved) {
      saver.undo(saver.confirmed);
    }
  });
};

// The Sleep menu: a pick shows at once (the moon, the row's face label)
// and is posted to the set's data-save address. Only an answer whose body
// is the server's success toast counts as saved; anything else puts the
// menu back and says why.
var MOON = '<path d="M15.6 12.4A6.3 6.3 0 0 1 7.6 4.4a6.3 6.3 0 1 0 8 8z"/>';
var SLEEP_SIGNED_OUT = 'You are signed out, so the sleep time was not saved. Reload the page and sign in.';
var SLEEP_NOT_SAVED = 'The sleep time was not saved. Check the connection and try again.';
var SLEEP_TOAST_MS = 6000;

// How a Sleep post's answer reads: "saved" (the server's success toast),
// "signed-out" (a redirect to the sign-in), "toast" (a toast the server
// drew for the failure) or "failed".
export function sleepAnswer(ok, redirected, text) {
  if (ok && !redirected && /^\s*<div\s+data-toast="success"[\s>]/.test(text)) return 'saved';
  if (redirected) return 'signed-out';
  return /^\s*<div\s+data-toast="[^"]*"[\s>]/.test(text) ? 'toast' : 'failed';
}

function showSleep(root, value) {
  var picked = null;
  root.querySelectorAll('.cset-item[role="menuitemradio"]').forEach(function (row) {
    var on = row.getAttribute('data-value') === value;
    row.setAttribute('aria-checked', on ? 'true' : 'false');
    if (on) picked = row;
  });
  var button = root.querySelector('.cset__btn');
  var face = button && button.querySelector('.cset__face');
  if (!picked || !face) return;
  var own = picked.querySelector('.cset-item__face .cset__label');
  var label = own ? own.textContent : '';
  var moon = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  moon.setAttribute('class', 'ui-ico');
  moon.setAttribute('viewBox', '0 0 20 20');
  moon.setAttribute('aria-hidden', 'true');
  moon.innerHTML = MOON;
  var text = document.createElement('span');
  text.className = 'cset__label';
  text.textContent = label;
  face.textContent = '';
  face.appendChild(moon);
  face.appendChild(text);
  button.setAttribute('aria-label', 'Sleep: ' + label);
}

function sendSleep(root, value, newer) {
  var address = root.getAttribute('data-save');
  return formPost(address, { sleep_after: value }).then(function (got) {
    var answer = got.answer;
    var read = sleepAnswer(answer.ok, answer.redirected, got.text);
    if (read === 'saved') {
      if (!newer()) serverToast(got.text.trim());
      return true;
    }
    if (newer()) return false;
    if (read === 'signed-out') failureToast(SLEEP_SIGNED_OUT, '', SLEEP_TOAST_MS);
    else if (!(read === 'toast' && serverToast(got.text.trim())))
      failureToast(SLEEP_NOT_SAVED, 'HTTP status: ' + answer.status, SLEEP_TOAST_MS);
    return false;
  }, function () {
    if (!newer()) failureToast(SLEEP_NOT_SAVED, '', SLEEP_TOAST_MS);
    return false;
  });
}

// The Enter-key control: a pick rewrites every Enter-key control of the
// page, the Send buttons' key hints and the tessaline-enter-key meta that
// the message box's keys follow, and is saved as the viewer's preference
// (a 204 is saved; otherwise the answer's first paragraph is shown).
var ENTER_NOT_SAVED = 'The Enter-key choice was not saved. Check the connection and try again.';

function showEnter(value) {
  var row = null;
  document.querySelectorAll('[data-cset="enter"] .cset-item[data-value]').forEach(function (item) {
    if (!row && item.getAttribute('data-value') === value) row = item;
  });
  if (!row) return;
  var hint = row.getAttribute('data-hint') || '';
  var brief = row.getAttribute('data-short') || hint;
  var kbd = row.getAttribute('data-kbd') || '';
  document.querySelectorAll('[data-cset="enter"]').forEach(function (set) {
    var label = set.hasAttribute('data-short') ? brief : hint;
    set.querySelectorAll('.cset__btn .cset__label, .enter-keys__static').forEach(function (el) {
      el.textContent = label;
    });
    var button = set.querySelector('.cset__btn');
    if (button) button.setAttribute('aria-label', 'Enter key: ' + hint + '. Change');
    set.querySelectorAll('.cset-item[role="menuitemradio"]').forEach(function (item) {
      item.setAttribute('aria-checked', item.getAttribute('data-value') === value ? 'true' : 'false');
    });
  });
  document.querySelectorAll('.xkr-composer__kbd').forEach(function (el) {
    el.textContent = kbd;
  });
  var meta = document.querySelector('meta[name="tessaline-enter-key"]');
  if (meta) meta.setAttribute('content', value);
}

function sendEnter(value, newer) {
  return formPost(href('preferences/enter-key'), { enter_key: value }, { 'X-Tessaline-Pref': 'in-place' }).then(
    function (got) {
      if (got.answer.status === 204) return true;
      if (!newer()) {
        var first = firstParagraph(got.text);
        failureToast(first || ENTER_NOT_SAVED, 'HTTP status: ' + got.answer.status);
      }
      return false;
    },
    function () {
      if (!newer()) failureToast(ENTER_NOT_SAVED, '');
      return false;
    }
  );
}

// What each set showed when the page drew it, before any pick: the value
// its saves fall back to. Read as each set arrives (dress).
var savers = new WeakMap();
var enterSaver = null;

function checkedValue(root, fallback) {
  var row = root.querySelector('.cset-item[role="menuitemradio"][aria-checked="true"][data-value]');
  return row ? row.getAttribute('data-value') : fallback;
}

export function watchChoices(scope) {
  var root = scope instanceof Element ? scope : document;
  root.querySelectorAll('[data-cset="sleep"][data-save]').forEach(function (set) {
    if (savers.has(set)) return;
    savers.set(set, new Saver(checkedValue(set, 'default'), function (value, newer) {
      return sendSleep(set, value, newer);
    }, function (confirmed) {
      showSleep(set, confirmed);
    }));
  });
  if (!enterSaver) {
    var meta = document.querySelector('meta[name="tessaline-enter-key"]');
    var drawn = document.querySelector('[data-cset="enter"]');
    if (drawn) enterSaver = new Saver(checkedValue(drawn, meta ? meta.getAttribute('content') : 'enter'), sendEnter, showEnter);
  }
}

export function wire() {
  document.addEventListener('cset:choose', function (event) {
    var set = event.target;
    var row = event.detail && event.detail.item;
    if (!(set instanceof Element) || !(row instanceof Element) || !row.hasAttribute('data-value')) return;
    var value = row.getAttribute('data-value');
    var kind = set.getAttribute('data-cset');
    if (kind === 'sleep' && set.hasAttribute('data-save')) {
      watchChoices(set);
      showSleep(set, value);
      savers.get(set).pick(value);
    } else if (kind === 'enter') {
      watchChoices(document);
      showEnter(value);
      if (enterSaver) enterSaver.pick(value);
    }
  });
}
