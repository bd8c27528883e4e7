// Reconciling the page with the stored notes: drawn notes that are no
// longer kept go, kept notes missing on the page are drawn, each reply gets
// its "add note" button, the tray and the dressed prompts follow; the turn
// list is watched for changes other than the script's own. A change seen
// by the watch is reconciled where it happened: the buttons and the dressed
// prompts are looked for in what was added or rewritten (and in what holds
// it), not in the whole chat, while the kept notes are still checked whole.
import { dressPrompts } from './dress.mjs';
import { draw, removeDrawn, unwrap } from './marks.mjs';
import { cssEscape, own, replies, replyTurn, turnList } from './page_text.mjs';
import { state } from './state.mjs';
import { readNotes, storeKey, writeNotes } from './store.mjs';
import { drawTray } from './tray.mjs';

function askReconcile(touched) {
  for (var i = 0; i < touched.length; i++) state.touched.push(touched[i]);
  if (state.frame) return;
  state.frame = requestAnimationFrame(function () {
    state.frame = 0;
    var roots = state.touched;
    state.touched = [];
    reconcile(roots);
  });
}

// The elements a change of the turn list touched: those it added, and the
// one whose children or text it changed.
export function touchedBy(r) {
  var out = [];
  if (r.type === 'childList') {
    for (var i = 0; i < r.addedNodes.length; i++) {
      var n = r.addedNodes[i];
      if (n.nodeType === 1) out.push(n);
      else if (r.target.nodeType === 1) out.push(r.target);
    }
  } else if (r.target.parentElement) {
    out.push(r.target.parentElement);
  }
  return out;
}

// Reconciles the whole page, or (`roots` given) only the buttons and the
// prompts in or around those elements, with the notes checked whole.
export function reconcile(roots) {
  if (state.busy) return;
  var key = storeKey();
  var list = turnList();
  if (!key || !list) return;
  state.busy = true;
  try {
    var notes = readNotes(key);
    var ids = {};
    for (var i = 0; i < notes.length; i++) ids[notes[i].id] = true;
    var drawn = list.querySelectorAll('[data-reply-note]');
    for (var d = 0; d < drawn.length; d++) {
      var id = drawn[d].getAttribute('data-reply-note');
      if (ids[id]) continue;
      if (drawn[d].tagName === 'MARK') unwrap(drawn[d]);
      else if (drawn[d].parentNode) drawn[d].parentNode.removeChild(drawn[d]);
    }
    var moved = false;
    for (var j = 0; j < notes.length; j++) {
      var n = notes[j];
      var sel = '[data-reply-note="' + cssEscape(n.id) + '"]';
      var inlines = list.querySelectorAll('.reply-note-inline' + sel).length;
      var marks = list.querySelectorAll('mark.reply-note-mark' + sel).length;
      if (inlines === 1 && (!n.quote || marks >= 1)) continue;
      removeDrawn(n.id);
      var reply = draw(n);
      if (reply && replyTurn(reply) !== n.turn) {
        n.turn = replyTurn(reply);
        moved = true;
      }
    }
    var around = roots ? within(list, roots) : null;
    addButtons(around);
    if (moved) writeNotes(key, notes);
    drawTray(notes);
    dressPrompts(around);
  } finally {
    state.busy = false;
    if (state.observer) state.observer.takeRecords();
  }
}

// The elements of `roots` still in the turn list, each once and none inside
// another.
function within(list, roots) {
  var out = [];
  for (var i = 0; i < roots.length; i++) {
    var r = roots[i];
    if (!r.isConnected || !list.contains(r) || out.indexOf(r) >= 0) continue;
    var inside = false;
    for (var j = 0; j < out.length && !inside; j++) inside = out[j].contains(r);
    if (inside) continue;
    out = out.filter(function (o) {
      return !r.contains(o);
    });
    out.push(r);
  }
  return out;
}

// The replies in or around `roots` (all of the chat's without them).
function repliesAround(roots) {
  if (!roots) return replies();
  var found = [];
  var add = function (reply) {
    if (reply && found.indexOf(reply) < 0 && reply.closest('.turn-card[data-turn]') && reply.querySelector('.chat-reply__text')) {
      found.push(reply);
    }
  };
  for (var i = 0; i < roots.length; i++) {
    add(roots[i].closest('.xkr-message--assistant'));
    var inner = roots[i].querySelectorAll('.xkr-message--assistant');
    for (var j = 0; j < inner.length; j++) add(inner[j]);
  }
  return found;
}

function addButtons(roots) {
  var all = repliesAround(roots);
  for (var i = 0; i < all.length; i++) {
    var wrap = all[i].querySelector('.xkr-message__body-wrap');
    if (!wrap) continue;
    var row = null;
    for (var c = wrap.firstElementChild; c; c = c.nextElementSibling) {
      if (c.classList.contains('xkr-message__actions')) row = c;
    }
    if (!row || row.querySelector('.reply-note-add')) continue;
    var b = document.createElement('button');
    b.type = 'button';
    b.className = 'xkr-message__action reply-note-add';
    b.setAttribute('data-reply-note-ui', '');
    b.setAttribute('aria-label', 'Add a note on this reply, or on the words selected in it');
    b.textContent = 'add note';
    var copyControl = null;
    for (var k = row.firstElementChild; k; k = k.nextElementSibling) {
      if (k.classList.contains('bubble-copy')) copyControl = k;
    }
    row.insertBefore(b, copyControl ? copyControl.nextSibling : row.firstChild);
  }
}

export function watch() {
  var list = turnList();
  if (state.observer) state.observer.disconnect();
  state.watched = list;
  if (!list) return;
  state.observer = new MutationObserver(function (records) {
    var touched = [];
    var theirs = false;
    for (var i = 0; i < records.length; i++) {
      if (ownRecord(records[i])) continue;
      theirs = true;
      touched = touched.concat(touchedBy(records[i]));
    }
    if (theirs) askReconcile(touched);
  });
  state.observer.observe(list, { childList: true, subtree: true, characterData: true });
}

// Whether a change of the turn list is the notes script's own: inside what
// it drew, or only adding and removing its own elements.
export function ownRecord(r) {
  var target = r.target.nodeType === 1 ? r.target : r.target.parentElement;
  if (own(target)) return true;
  if (r.type !== 'childList') return false;
  var nodes = Array.prototype.slice.call(r.addedNodes).concat(Array.prototype.slice.call(r.removedNodes));
  if (!nodes.length) return false;
  for (var i = 0; i < nodes.length; i++) {
    var n = nodes[i];
    if (n.nodeType === 1 && (n.hasAttribute('data-reply-note') || n.hasAttribute('data-reply-note-ui'))) continue;
    return false;
  }
  return true;
}
