// Adding and removing notes, the toast when storage refuses, and the
// note made current on the page and in the tray.
import { closeBox, NOTE_MAX } from './box.mjs';
import { chars, clip, trim } from './format.mjs';
import { inlineNote, markRange, placeUnder, placeWhole, removeDrawn } from './marks.mjs';
import { charIndex, composerInput, cssEscape, fingerprint, needleOf, nthOccurrence, occurrences, reducedMotion, replyTurn, touchScreen, turnList, visibleText, visibleTextElements } from './page_text.mjs';
import { reconcile } from './reconcile.mjs';
import { state } from './state.mjs';
import { readNotes, storeKey, writeNotes } from './store.mjs';
import { announce } from './tray.mjs';

var CURRENT_MS = 1600;
var TOAST_MS = 8000;

// A new note's id: "n", the time in base 36 and five random base-36 digits.
export function noteId() {
  var rand = '';
  for (var i = 0; i < 5; i++) rand += Math.floor(Math.random() * 36).toString(36);
  return 'n' + Date.now().toString(36) + rand;
}

export function saveBox() {
  var box = state.box;
  if (!box) return;
  var text = trim(box.area.value);
  if (!text) {
    box.area.focus();
    return;
  }
  var key = storeKey();
  var target = box.target;
  var reply = target.reply;
  var notes = readNotes(key);
  var openingEl = target.quote ? target.textEl : visibleTextElements(reply).pop();
  var occ = 0;
  if (target.quote) occ = occurrences(target.index.text, needleOf(target.quote), target.start);
  var n = {
    id: noteId(),
    turn: replyTurn(reply),
    fp: fingerprint(reply),
    quote: target.quote || '',
    occ: occ,
    note: chars(text).slice(0, NOTE_MAX).join(''),
    opening: openingEl ? clip(visibleText(openingEl), 60) : '',
    at: Date.now(),
  };
  notes.push(n);
  if (!writeNotes(key, notes)) {
    toast('Your note could not be kept in this browser, so it was not added. Copy it, then try again.',
      'reply_notes_store; cause: localStorage refused the write (full, or blocked for this site); fix: free browser storage for this site or allow it, then add the note again');
    return;
  }
  state.busy = true;
  try {
    if (n.quote) {
      var index = charIndex(reply);
      var needle = needleOf(n.quote);
      var at = nthOccurrence(index.text, needle, occ);
      if (at >= 0) placeUnder(markRange(index, at, needle.length, n.id), inlineNote(n));
    } else {
      placeWhole(reply, inlineNote(n));
    }
  } finally {
    state.busy = false;
  }
  var sel = window.getSelection();
  if (sel) sel.removeAllRanges();
  announce('Note added. It goes with your next message.');
  var fromOffer = box.fromOffer;
  closeBox(true, !fromOffer);
  reconcile();
  if (fromOffer && !touchScreen()) {
    var input = composerInput();
    if (input) input.focus();
  }
}

export function removeNote(id) {
  var key = storeKey();
  var notes = readNotes(key);
  var at = -1;
  for (var i = 0; i < notes.length; i++) if (notes[i].id === id) at = i;
  if (at < 0) return;
  var next = notes[at + 1] ? notes[at + 1].id : null;
  notes.splice(at, 1);
  if (!writeNotes(key, notes)) {
    toast('That note could not be removed in this browser. Reload the page and try again.',
      'reply_notes_store; cause: localStorage refused the write; fix: allow storage for this site, reload, remove the note again');
    return;
  }
  state.busy = true;
  try {
    removeDrawn(id);
  } finally {
    state.busy = false;
  }
  reconcile();
  announce('Note removed.');
  var focus = next ? document.querySelector('[data-reply-note-remove="' + cssEscape(next) + '"]') : null;
  if (!focus) {
    var buttons = document.querySelectorAll('[data-reply-note-remove]');
    focus = buttons.length ? buttons[buttons.length - 1] : null;
  }
  if (!focus) focus = composerInput();
  if (focus) focus.focus();
}

function toast(human, agent) {
  var viewport = document.getElementById('xkr-toast-viewport');
  if (!viewport) return;
  var t = document.createElement('div');
  t.className = 'xkr-toast xkr-toast--danger';
  t.setAttribute('role', 'alert');
  var title = document.createElement('div');
  title.className = 'xkr-toast__title';
  title.textContent = human;
  var details = document.createElement('details');
  var summary = document.createElement('summary');
  summary.textContent = 'Details';
  var p = document.createElement('p');
  p.className = 'err-body';
  p.textContent = agent;
  details.appendChild(summary);
  details.appendChild(p);
  t.appendChild(title);
  t.appendChild(details);
  viewport.appendChild(t);
  setTimeout(function () {
    var hovered = false;
    try {
      hovered = t.matches(':hover');
    } catch (e) {}
    if (hovered || t.contains(document.activeElement)) return;
    if (t.parentNode) t.parentNode.removeChild(t);
  }, TOAST_MS);
}

export function current(id, fromPage) {
  var list = turnList();
  var marked = document.querySelectorAll('.is-current[data-reply-note]');
  for (var i = 0; i < marked.length; i++) marked[i].classList.remove('is-current');
  var els = list ? list.querySelectorAll('[data-reply-note="' + cssEscape(id) + '"]') : [];
  for (var j = 0; j < els.length; j++) els[j].classList.add('is-current');
  if (els.length && els[0].scrollIntoView) {
    els[0].scrollIntoView({ block: 'center', behavior: reducedMotion() ? 'auto' : 'smooth' });
  }
  if (fromPage) {
    var item = document.querySelector('[data-reply-note-item="' + cssEscape(id) + '"]');
    if (item) {
      item.classList.add('is-current');
      if (item.scrollIntoView) item.scrollIntoView({ block: 'nearest' });
      clearTimeout(state.currentTimer);
      state.currentTimer = setTimeout(function () {
        item.classList.remove('is-current');
      }, CURRENT_MS);
    }
  }
}
