// The tools a turn runs: tool calls, their results and the person's
// decisions on them land in the turn's tool fold (drawn by the server for
// the turn as it stood), which says how many calls it holds. As a live turn
// goes on, the stream sends the fold and the reply's actions drawn again
// from all the turn's records, in templates this module puts in place.
import { removeNode, turnList } from './turns.mjs';

// Whether a row is a tool call, a tool's result or a decision on one.
export function isToolRow(row) {
  var cl = row.classList;
  return cl.contains('event--tool_use') || cl.contains('event--tool_result') || cl.contains('log-receipt--permission');
}

export function toolLine(n) {
  return n + (n === 1 ? ' tool call' : ' tool calls');
}

function toolFold(card) {
  var fold = card.querySelector('.chat-tools');
  if (fold) return fold;
  fold = document.createElement('details');
  fold.className = 'chat-tools';
  var summary = document.createElement('summary');
  summary.className = 'chat-tools__summary';
  var list = document.createElement('ol');
  list.className = 'event-list chat-tools__list';
  fold.appendChild(summary);
  fold.appendChild(list);
  card.insertBefore(fold, replyMessage(card));
  return fold;
}

// The card's reply message, which its tool fold stands before.
function replyMessage(card) {
  var reply = null;
  for (var n = card.firstElementChild; n; n = n.nextElementSibling) {
    if (n.classList.contains('xkr-message--assistant')) reply = n;
  }
  return reply;
}

export function addToolRow(row, card) {
  var fold = toolFold(card);
  var list = fold.querySelector('.chat-tools__list');
  var seq = row.getAttribute('data-seq');
  var all = list.querySelectorAll('[data-seq]');
  for (var i = 0; seq !== null && i < all.length; i++) {
    if (all[i].getAttribute('data-seq') === seq) {
      removeNode(row);
      return;
    }
  }
  list.appendChild(row);
  var calls = list.querySelectorAll('[data-tool-call]').length;
  fold.setAttribute('data-tool-calls', String(calls));
  fold.querySelector('.chat-tools__summary').textContent = toolLine(calls);
}

// The markup the stream drew for the card in a template of the row (its
// tool fold, its reply's actions), or null.
export function drawn(row, kind) {
  var kept = row.querySelector('template.event__' + kind);
  return kept && kept.content ? kept : null;
}

// The turn's tool fold as the stream drew it from all the turn's records,
// as the chat drawn again draws it: it takes the place of the card's fold,
// open when the reader had opened it.
export function placeFold(kept, card) {
  var fresh = kept.content.querySelector('.chat-tools');
  if (!fresh || kept.getAttribute('data-turn') !== card.getAttribute('data-turn')) return false;
  fresh = document.importNode(fresh, true);
  var old = card.querySelector('.chat-tools');
  if (old) {
    if (old.open) fresh.open = true;
    old.parentNode.replaceChild(fresh, old);
  } else {
    card.insertBefore(fresh, replyMessage(card));
  }
  dressDrawn(fresh);
  return true;
}

// Whether a control of a reply's actions row gives way to the row drawn
// again: everything but what the notes script added, and the copy control,
// which the new row brings again.
export function givesWay(control) {
  return control.classList.contains('bubble-copy') || !control.hasAttribute('data-reply-note-ui');
}

// The reply's actions as the card drawn again shows them (fork from
// here, the model, cost and duration, the link to the turn), drawn by the
// stream as the turn ended: for this card only (the same turn number),
// and in embed form only its copy control. What other scripts added to
// the row (a note on the reply) stays.
export function placeActions(kept, card) {
  if (kept.getAttribute('data-turn') !== card.getAttribute('data-turn')) return;
  var article = card.querySelector('.xkr-message--assistant');
  if (!article) return;
  var wrap = article.querySelector('.xkr-message__body-wrap') || article;
  var row = null;
  for (var n = wrap.firstElementChild; n; n = n.nextElementSibling) {
    if (n.classList.contains('xkr-message__actions')) row = n;
  }
  if (!row) {
    row = document.createElement('div');
    row.className = 'xkr-message__actions';
    wrap.appendChild(row);
  }
  var embed = turnList() && turnList().hasAttribute('data-embed');
  var fresh = document.importNode(kept.content, true);
  var copy = fresh.querySelector('.bubble-copy');
  var others = [];
  for (var c = row.firstElementChild; c; c = c.nextElementSibling) {
    if (givesWay(c)) others.push(c);
  }
  for (var i = 0; i < others.length; i++) removeNode(others[i]);
  if (copy) row.insertBefore(copy, row.firstChild);
  if (embed) return;
  while (fresh.firstChild) row.appendChild(fresh.firstChild);
}

function dressDrawn(scope) {
  if (window.TessalineApp && typeof window.TessalineApp.dress === 'function') window.TessalineApp.dress(scope);
}

// A turn that ends takes the note of the answer given during it
// ("Allowed once.", "Denied.") from the head; a failure note stays.
export function answerNoteDone() {
  var note = document.getElementById('permission-feedback');
  if (note && note.firstChild && !note.querySelector('[role="alert"]')) note.textContent = '';
}
