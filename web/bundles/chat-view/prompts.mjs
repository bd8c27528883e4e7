// The person's messages: a message held behind the running turn (its card
// in the box below the turns, the machine's card taking the place of the
// one the page drew at the send, delivered or cancelled), and a prompt that
// starts a turn (the card the page drew while sending, or a new card).
import { settle } from './drafts.mjs';
import { page } from './page.mjs';
import { words } from './text.mjs';
import { caretLast, cards, isPending, isSettled, machineTurn, removeCaret, removeNode, replyFrame, streamFloor, turnList } from './turns.mjs';

var HELD_MARK_MS = 800;
var DELIVERED_MARK_MS = 150;
var WAITING_MARK = 'Waiting: joins the current turn';

// The line above the turns once the conversation has `total` turns, or null
// when it stays: it follows only while the window shown ends at the newest
// turn.
export function windowNote(text, total) {
  var m = /^Showing turns (\d+)\u2013(\d+) of (\d+)$/.exec(String(text || '').trim());
  if (!m || m[2] !== m[3] || Number(m[3]) >= total) return null;
  return 'Showing turns ' + Math.max(1, Number(m[1])) + '\u2013' + total + ' of ' + total;
}

// A prompt's words as its card shows them: trimmed, and without the first
// of the voice markers that starts them.
export function shownPrompt(text, markers) {
  var shown = text.trim();
  for (var i = 0; i < markers.length; i++) {
    if (markers[i] && shown.indexOf(markers[i]) === 0) {
      shown = shown.slice(markers[i].length).trim();
      break;
    }
  }
  return shown;
}

function cardWords(card) {
  var el = card.querySelector('.chat-prompt__text') || card.querySelector('.xkr-message__body') || card;
  return words(el.textContent);
}

function cardMark(card) {
  return card.querySelector('.xkr-message__meta');
}

// ---- held messages -------------------------------------------------------

function heldBox(make) {
  var box = document.getElementById('chat-queued');
  if (box || !make) return box;
  var list = turnList();
  box = document.createElement('div');
  box.id = 'chat-queued';
  box.className = 'chat-turns xkr-thread';
  box.setAttribute('data-xkr', 'thread');
  if (list && list.parentNode) list.parentNode.insertBefore(box, list.nextSibling);
  else document.body.appendChild(box);
  return box;
}

function heldCard(id) {
  if (id === null) return null;
  var all = document.querySelectorAll('[data-held-id]');
  for (var i = 0; i < all.length; i++) {
    if (all[i].getAttribute('data-held-id') === id && !all[i].closest('#sse-landing')) return all[i];
  }
  return null;
}

function dropEmptyBox() {
  var box = heldBox(false);
  if (box && !box.querySelector('[data-held-id], .chat-pending--waiting, .chat-pending--failed')) removeNode(box);
}

function rowHeldCard(row) {
  if (row.hasAttribute('data-held-id') && row !== row.querySelector('[data-held-id]')) {
    var inner = row.querySelector('[data-held-id]');
    if (inner) return inner;
  }
  return row.querySelector('[data-held-id]');
}

// A message queued behind the running turn changes what the session waits
// on: the head's permission list asks for its cards again.
export function queued(row) {
  placeQueued(row);
  if (window.TessalineApp && typeof window.TessalineApp.permissionsChanged === 'function') {
    window.TessalineApp.permissionsChanged();
  }
}

// The held card the page drew for a message still waiting takes the
// machine's card in its place, keeping its mark a moment.
function takeWaiting(box, card) {
  var w = cardWords(card);
  var waiting = box.querySelectorAll('.chat-pending--waiting');
  for (var i = 0; i < waiting.length; i++) {
    if (cardWords(waiting[i]) !== w) continue;
    var oldMark = cardMark(waiting[i]);
    var mark = cardMark(card);
    var own = mark ? mark.textContent : null;
    if (mark && oldMark) mark.textContent = oldMark.textContent;
    box.replaceChild(card, waiting[i]);
    if (mark && own !== null) {
      setTimeout(function () {
        if (card.isConnected && !card.hasAttribute('data-delivered')) mark.textContent = own;
      }, HELD_MARK_MS);
    }
    return true;
  }
  return false;
}

function placeQueued(row) {
  var id = row.getAttribute('data-held-id');
  var card = rowHeldCard(row);
  if (card && !id) id = card.getAttribute('data-held-id');
  // The card the page drew when the send was held gives way to the
  // machine's own, in its place.
  var early = heldCard(id);
  if (early && card && early.hasAttribute('data-held-early') && !early.hasAttribute('data-delivered')) {
    early.parentNode.replaceChild(card, early);
    removeNode(document.getElementById('chat-pending'));
    removeNode(row);
    return;
  }
  var box = heldBox(false);
  if (!heldCard(id) && card && box && takeWaiting(box, card)) {
    removeNode(document.getElementById('chat-pending'));
    removeNode(row);
    return;
  }
  if (card && !heldCard(id)) heldBox(true).appendChild(card);
  removeNode(document.getElementById('chat-pending'));
  removeNode(row);
}

export function delivered(row, cancelled) {
  var card = heldCard(row.getAttribute('data-held-id'));
  if (card) {
    if (cancelled) {
      removeNode(card);
      dropEmptyBox();
    } else {
      card.setAttribute('data-delivered', '1');
      var forms = card.querySelectorAll('form');
      for (var i = 0; i < forms.length; i++) removeNode(forms[i]);
      setTimeout(function () {
        var mark = cardMark(card);
        if (mark) mark.textContent = WAITING_MARK;
      }, DELIVERED_MARK_MS);
    }
  }
  removeNode(row);
}

// ---- prompts -------------------------------------------------------------

function footerLines(row, card) {
  var lines = row.querySelectorAll('.seen-from, .joined-note');
  if (!lines.length) return;
  var user = card.querySelector('.xkr-message--user');
  if (!user || user.querySelector('.seen-from, .joined-note')) return;
  var wrap = user.querySelector('.xkr-message__body-wrap') || user;
  var footer = document.createElement('div');
  footer.className = 'xkr-message__footer';
  for (var i = 0; i < lines.length; i++) footer.appendChild(lines[i].cloneNode(true));
  var actions = null;
  for (var n = wrap.firstElementChild; n; n = n.nextElementSibling) {
    if (n.classList.contains('xkr-message__actions')) actions = n;
  }
  wrap.insertBefore(footer, actions);
}

function promptCard(text, list) {
  var shown = shownPrompt(text, [list.getAttribute('data-voice-marker'), list.getAttribute('data-voice-marker-replacing')]);
  var article = document.createElement('article');
  article.className = 'xkr-message xkr-message--chat xkr-message--user';
  article.setAttribute('data-xkr', 'message');
  var wrap = document.createElement('div');
  wrap.className = 'xkr-message__body-wrap';
  var body = document.createElement('div');
  body.className = 'xkr-message__body';
  var span = document.createElement('span');
  span.className = 'chat-prompt__text';
  span.textContent = shown;
  body.appendChild(span);
  wrap.appendChild(body);
  article.appendChild(wrap);
  return article;
}

// The person's message the stream drew whole for this turn (its words as
// Markdown, its copy control with the turn's number), kept in a template
// at the row's end; none when the stream could not number the turn.
function drawnPrompt(row) {
  var kept = row.querySelector('template.event__card');
  var drawn = kept && kept.content ? kept.content.querySelector('.xkr-message--user') : null;
  return drawn ? document.importNode(drawn, true) : null;
}

// The held or waiting card of the same words gives way to the prompt that
// arrived, unless this tab sent those very words itself.
function giveWay(promptWords, sentHere, sentWords) {
  if (sentHere && sentWords === promptWords) return false;
  var box = heldBox(false);
  var kinds = ['[data-held-id][data-delivered]', '[data-held-id]'];
  if (!sentHere) kinds.push('#chat-queued .chat-pending--waiting');
  var found = null;
  for (var k = 0; k < kinds.length && !found; k++) {
    var all = document.querySelectorAll(kinds[k]);
    for (var i = 0; i < all.length; i++) {
      var c = all[i];
      if (c.closest('#sse-landing') || c.closest('#chat-turns')) continue;
      if (c.hasAttribute('data-not-this-row')) continue;
      if (cardWords(c) === promptWords) {
        found = c;
        break;
      }
    }
  }
  var marked = document.querySelectorAll('[data-not-this-row]');
  for (var m = 0; m < marked.length; m++) marked[m].removeAttribute('data-not-this-row');
  if (!found) return false;
  removeNode(found);
  if (box) dropEmptyBox();
  return true;
}

// The card this tab drew while sending: its words, and it goes.
function takeSending() {
  var sending = document.getElementById('chat-pending');
  if (!sending) return null;
  var sentWords = words(sending.textContent);
  var sendingText = sending.querySelector('.chat-prompt__text') || sending.querySelector('.xkr-message__body');
  if (sendingText) sentWords = words(sendingText.textContent);
  removeNode(sending);
  return sentWords;
}

// The card the page drew for its own send (its words as sent) becomes the
// turn's card.
function adoptPending(pending, row, list, st, turnNo) {
  footerLines(row, pending);
  st.turns += 1;
  pending.id = 'turn-' + st.turns;
  pending.setAttribute('data-turn', String(st.turns));
  pending.setAttribute('data-before', String(st.turns - 1));
  pending.removeAttribute('data-echo');
  pending.removeAttribute('data-echo-text');
  pending.classList.remove('chat-turn--pending');
  if (turnNo !== null) pending.setAttribute('data-stream-turn', String(turnNo));
  turnsNow(list, st.turns);
}

export function prompt(row) {
  var st = page.mount;
  var list = turnList();
  var all = cards(list);
  // The live turns before this one settle. One that settled already was
  // laid out and stilled then (its drafts dropped, its caret and live mark
  // gone, and none comes back to a settled turn), so it is not walked
  // again at every prompt; only the caret goes, wherever it stands, as each
  // settle took it.
  var stilled = false;
  for (var i = 0; i < all.length; i++) {
    if (!all[i].classList.contains('chat-turn--live') || isPending(all[i])) continue;
    if (all[i].hasAttribute('data-settled')) stilled = true;
    else settle(all[i]);
  }
  if (stilled) removeCaret();
  st.finished = {};
  var sentWords = takeSending();
  var sentHere = sentWords !== null;
  var bodyEl = row.querySelector('.event__body') || row;
  var text = (bodyEl.textContent || '').trim();
  if (giveWay(words(text), sentHere, sentWords)) sentHere = true;
  var pending = null;
  for (var j = 0; j < all.length; j++) {
    if (isPending(all[j]) && (all[j].getAttribute('data-echo-text') || '').trim() === text) {
      pending = all[j];
      break;
    }
  }
  var turnNo = machineTurn(row);
  if (pending) {
    adoptPending(pending, row, list, st, turnNo);
    removeNode(row);
    return;
  }
  st.turns += 1;
  var card = document.createElement('section');
  card.className = 'turn-card chat-turn chat-turn--live';
  var talk = row.getAttribute('data-talk-turn');
  if (talk !== null) card.setAttribute('data-talk-turn', talk);
  var replaces = row.getAttribute('data-replaces');
  if (replaces !== null) card.setAttribute('data-replaces', replaces);
  card.id = 'turn-' + st.turns;
  card.setAttribute('data-turn', String(st.turns));
  card.setAttribute('data-before', String(st.turns - 1));
  if (turnNo !== null) card.setAttribute('data-stream-turn', String(turnNo));
  else card.setAttribute('data-turn-unknown', String(streamFloor(list)));
  turnsNow(list, st.turns);
  card.appendChild(drawnPrompt(row) || promptCard(text, list));
  footerLines(row, card);
  list.appendChild(card);
  var body = replyFrame(card);
  if (sentHere || !isSettled(card)) caretLast(body);
  removeNode(row);
}

// A turn that arrives live is one more of the conversation: the list's
// count follows, and so does the line above the turns where the window
// shown ends at the newest one.
function turnsNow(list, total) {
  list.setAttribute('data-total-turns', String(total));
  var note = document.getElementById('chat-window-note');
  var next = note ? windowNote(note.textContent, total) : null;
  if (next !== null) note.textContent = next;
}
