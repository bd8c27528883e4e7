// The conversation's cards as the server drew them: the turn list, the
// newest card, whether a card is still written, its reply frame and the
// caret that marks a reply being written.
import { decimal, numberOr } from './text.mjs';

// Whether the status pill's words say a turn is running.
export function busyWords(text) {
  var t = String(text || '').toLowerCase();
  return t.indexOf('busy') >= 0 || t.indexOf('in turn') >= 0 || t.indexOf('starting') >= 0;
}

export function turnList() {
  return document.getElementById('chat-turns');
}

export function sinceNow() {
  var root = document.getElementById('sse-root');
  return decimal(root ? root.getAttribute('data-sse-since') : null);
}

export function removeNode(node) {
  if (node && node.parentNode) node.parentNode.removeChild(node);
}

/* Puts the children of `list` before `stop` (all of them without one)
   into reverse order at the start of the list. */
export function readingOrder(list, stop) {
  if (!list) return;
  var rows = [];
  for (var n = list.firstChild; n && n !== stop; n = n.nextSibling) rows.push(n);
  for (var i = 0; i < rows.length; i++) list.insertBefore(rows[i], list.firstChild);
}

export function cards(list) {
  return list ? list.querySelectorAll('.turn-card') : [];
}

// The list's last card: its last child that is one (every card is a
// child of the list), found without walking the whole list.
export function newestCard(list) {
  if (!list) return null;
  for (var n = list.lastElementChild; n; n = n.previousElementSibling) {
    if (n.classList.contains('turn-card')) return n;
  }
  var all = cards(list);
  return all.length ? all[all.length - 1] : null;
}

export function isPending(card) {
  return card.classList.contains('chat-turn--pending');
}

export function statusBusy() {
  var pill = document.getElementById('status-pill');
  if (!pill) return null;
  return busyWords(pill.textContent);
}

export function isSettled(card) {
  if (card.hasAttribute('data-settled')) return true;
  if (newestCard(turnList()) !== card) return true;
  var busy = statusBusy();
  return busy === false;
}

export function streamFloor(list) {
  var high = numberOr(list.getAttribute('data-stream-floor'), 0);
  var all = list.querySelectorAll('[data-stream-turn]');
  for (var i = 0; i < all.length; i++) {
    var n = numberOr(all[i].getAttribute('data-stream-turn'), 0);
    if (n > high) high = n;
  }
  return high;
}

// The turn number the machine gave a row, null when it gave none.
export function machineTurn(row) {
  var n = decimal(row.getAttribute('data-turn'));
  return isNaN(n) || n === 0 ? null : n;
}

export function replyBody(card) {
  return card.querySelector('.xkr-message--assistant .xkr-message__body');
}

export function replyFrame(card) {
  var body = replyBody(card);
  if (body) return body;
  var article = document.createElement('article');
  article.className = 'xkr-message xkr-message--chat xkr-message--assistant';
  article.setAttribute('data-xkr', 'message');
  var wrap = document.createElement('div');
  wrap.className = 'xkr-message__body-wrap';
  body = document.createElement('div');
  body.className = 'xkr-message__body xkr-message__body--live';
  wrap.appendChild(body);
  article.appendChild(wrap);
  var system = card.querySelector('.turn-card__system');
  if (system && system.parentNode === card) card.insertBefore(article, system);
  else card.appendChild(article);
  return body;
}

function caret() {
  var c = document.getElementById('chat-caret');
  if (c) return c;
  c = document.createElement('span');
  c.id = 'chat-caret';
  c.className = 'xkr-streaming xkr-streaming--cursor';
  c.setAttribute('role', 'status');
  c.setAttribute('aria-live', 'polite');
  var cursor = document.createElement('span');
  cursor.className = 'xkr-streaming__cursor';
  cursor.setAttribute('aria-hidden', 'true');
  c.appendChild(cursor);
  return c;
}

// The caret ends the reply. Where it already stands in this reply, what was
// just written after it moves in front of it instead: a caret taken out and
// put back starts its blink again, and the engine restyles it and makes its
// layer anew, at every row of a reply.
export function caretLast(body) {
  var c = caret();
  if (c.parentNode !== body) {
    body.appendChild(c);
    return;
  }
  while (c.nextSibling) body.insertBefore(c.nextSibling, c);
}

// The live reply's caret goes, wherever it stands.
export function removeCaret() {
  var c = document.getElementById('chat-caret');
  if (c && c.parentNode) c.parentNode.removeChild(c);
}

// A settled reply is no longer written: its caret goes, and so does the
// live mark of its body, whose sheet draws a caret of its own wherever the
// caret element is missing.
export function stillReply(card) {
  removeCaret();
  var body = replyBody(card);
  if (body) body.classList.remove('xkr-message__body--live');
}
