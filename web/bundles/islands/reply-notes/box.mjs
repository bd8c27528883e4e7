// The offer to add a note on the words selected, and the box a note is
// written in.
import { clip } from './format.mjs';
import { replyTurn, touchScreen } from './page_text.mjs';
import { state } from './state.mjs';
import { storeKey } from './store.mjs';

export var NOTE_MAX = 4000;
var WIDE_PX = 440;

function hostOf(reply) {
  return reply.querySelector('.xkr-message__body-wrap') || reply;
}

function position(pop, host, range, actions) {
  pop.style.position = 'absolute';
  var hr = host.getBoundingClientRect();
  var top;
  var left = 0;
  if (range) {
    var rects = range.getClientRects();
    var r = rects.length ? rects[rects.length - 1] : range.getBoundingClientRect();
    top = r.bottom - hr.top + (touchScreen() ? 14 : 6);
    left = r.right - hr.left;
  } else if (actions) {
    var ar = actions.getBoundingClientRect();
    top = ar.bottom - hr.top + 4;
    left = ar.left - hr.left;
  } else {
    top = hr.height + 4;
  }
  var width = pop.offsetWidth;
  left = Math.max(0, Math.min(left, hr.width - width));
  pop.style.top = Math.round(top) + 'px';
  pop.style.left = Math.round(left) + 'px';
}

export function closeOffer() {
  if (!state.offer) return;
  var o = state.offer;
  state.offer = null;
  if (o.el.parentNode) o.el.parentNode.removeChild(o.el);
  releaseHost(o.host);
}

function releaseHost(host) {
  if (host && !host.querySelector('.reply-note-pop')) host.classList.remove('reply-note-host');
}

export function showOffer(target) {
  closeOffer();
  var host = hostOf(target.reply);
  var el = document.createElement('div');
  el.className = 'reply-note-pop reply-note-pop--offer';
  el.setAttribute('data-reply-note-ui', '');
  var b = document.createElement('button');
  b.type = 'button';
  b.className = 'btn reply-note-pop__offer';
  b.setAttribute('data-reply-note-open', '');
  b.textContent = 'Add note';
  el.appendChild(b);
  host.classList.add('reply-note-host');
  host.appendChild(el);
  var sel = window.getSelection();
  position(el, host, sel.rangeCount ? sel.getRangeAt(0) : null, null);
  state.offer = { el: el, host: host, target: target };
}

function draftKey(target) {
  return storeKey() + '\u0000' + replyTurn(target.reply) + '\u0000' + (target.quote || '');
}

export function closeBox(forget, focusBack) {
  var box = state.box;
  if (!box) return;
  state.box = null;
  var k = draftKey(box.target);
  if (forget) delete state.drafts[k];
  else state.drafts[k] = box.area.value;
  if (box.el.parentNode) box.el.parentNode.removeChild(box.el);
  releaseHost(box.host);
  if (focusBack && box.returnTo && box.returnTo.isConnected) box.returnTo.focus();
}

export function openBox(target, fromOffer, returnTo) {
  closeOffer();
  closeBox(false, false);
  var reply = target.reply;
  var host = hostOf(reply);
  var el = document.createElement('div');
  el.className = 'reply-note-pop reply-note-pop--box';
  if (reply.getBoundingClientRect().width < WIDE_PX) el.classList.add('reply-note-pop--wide');
  el.setAttribute('data-reply-note-ui', '');
  el.setAttribute('role', 'dialog');
  el.setAttribute('aria-label', target.quote ? 'Note on the selected words' : 'Note on this reply');
  var on = document.createElement('p');
  on.className = 'reply-note-pop__on';
  on.textContent = target.quote ? 'Note on \u201c' + clip(target.quote, 70) + '\u201d' : 'Note on this reply';
  var area = document.createElement('textarea');
  area.className = 'reply-note-pop__text';
  area.rows = 2;
  area.maxLength = NOTE_MAX;
  area.setAttribute('aria-label', 'Your note');
  area.placeholder = 'Your note';
  var row = document.createElement('div');
  row.className = 'reply-note-pop__row';
  var cancel = document.createElement('button');
  cancel.type = 'button';
  cancel.className = 'btn quiet';
  cancel.setAttribute('data-reply-note-cancel', '');
  cancel.textContent = 'Cancel';
  var save = document.createElement('button');
  save.type = 'button';
  save.className = 'btn';
  save.setAttribute('data-reply-note-save', '');
  save.textContent = 'Add note';
  row.appendChild(cancel);
  row.appendChild(save);
  el.appendChild(on);
  el.appendChild(area);
  el.appendChild(row);
  host.classList.add('reply-note-host');
  host.appendChild(el);
  var sel = window.getSelection();
  var range = target.quote && sel && sel.rangeCount ? sel.getRangeAt(0) : null;
  var actions = null;
  for (var c = host.firstElementChild; c; c = c.nextElementSibling) {
    if (c.classList.contains('xkr-message__actions')) actions = c;
  }
  position(el, host, range, actions);
  state.box = { el: el, host: host, area: area, target: target, fromOffer: fromOffer, returnTo: returnTo };
  var kept = state.drafts[draftKey(target)];
  if (kept) area.value = kept;
  if (el.scrollIntoView) el.scrollIntoView({ block: touchScreen() ? 'center' : 'nearest' });
  area.focus();
}
