// The page's events the notes follow: selections settling, clicks, keys
// in the box, pointers and storage changed by another tab.
import { closeBox, closeOffer, openBox, showOffer } from './box.mjs';
import { current, removeNote, saveBox } from './edits.mjs';
import { own, touchScreen } from './page_text.mjs';
import { reconcile } from './reconcile.mjs';
import { readSelection } from './selection.mjs';
import { state } from './state.mjs';
import { storeKey } from './store.mjs';

var SETTLE_MS = 180;
var SETTLE_TOUCH_MS = 600;

export function settleSelection() {
  clearTimeout(state.settleTimer);
  state.settleTimer = setTimeout(function () {
    if (state.pointerDown || state.box) return;
    var target = readSelection();
    if (target) {
      target.reply.__replyNoteLast = target;
      showOffer(target);
    } else if (state.offer && !state.offer.el.contains(document.activeElement)) {
      closeOffer();
    }
  }, touchScreen() ? SETTLE_TOUCH_MS : SETTLE_MS);
}

export function onClick(e) {
  var t = e.target;
  if (!t.closest) return;
  if (t.closest('[data-reply-note-open]') && state.offer) {
    openBox(state.offer.target, true, null);
    return;
  }
  var add = t.closest('.reply-note-add');
  if (add) {
    var reply = add.closest('.xkr-message--assistant');
    var sel = readSelection();
    var target = sel && sel.reply === reply ? sel : reply.__replyNoteLast || { reply: reply, quote: '' };
    if (target.reply !== reply || !reply.isConnected) target = { reply: reply, quote: '' };
    openBox(target, false, add);
    return;
  }
  if (t.closest('[data-reply-note-cancel]')) {
    closeBox(true, true);
    return;
  }
  if (t.closest('[data-reply-note-save]')) {
    saveBox();
    return;
  }
  var remove = t.closest('[data-reply-note-remove]');
  if (remove) {
    removeNote(remove.getAttribute('data-reply-note-remove'));
    return;
  }
  var go = t.closest('[data-reply-note-go]');
  if (go) {
    current(go.getAttribute('data-reply-note-go'), false);
    return;
  }
  var drawn = t.closest('mark.reply-note-mark, .reply-note-inline');
  if (drawn) {
    current(drawn.getAttribute('data-reply-note'), true);
    return;
  }
  if (state.offer && !state.offer.el.contains(t)) {
    var s = window.getSelection();
    if (!s || s.isCollapsed) closeOffer();
  }
}

export function onKey(e) {
  if (!state.box || !state.box.el.contains(e.target)) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    closeBox(true, true);
  } else if (e.key === 'Enter' && !e.shiftKey && e.target === state.box.area && !e.isComposing) {
    e.preventDefault();
    saveBox();
  }
}

export function onPointerDown(e) {
  var t = e.target;
  if (t.closest && (t.closest('.reply-note-add') || t.closest('.reply-note-pop--offer'))) {
    // Keeps the selection the note is about.
    e.preventDefault();
    return;
  }
  if (!own(t)) state.pointerDown = true;
}

export function onPointerUp() {
  if (state.pointerDown) {
    state.pointerDown = false;
    settleSelection();
  }
}

export function onStorage(e) {
  if (e.key === null || e.key === storeKey()) reconcile();
}
