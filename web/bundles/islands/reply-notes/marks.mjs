// Notes drawn in the replies: the quoted words marked, the note inline
// under their paragraph (or at the end of a whole reply), found again in
// the reply of their turn and fingerprint first.
import { clip } from './format.mjs';
import { charIndex, cssEscape, fingerprint, latestReply, needleOf, nthOccurrence, replies, replyTurn, turnList, visibleTextElements } from './page_text.mjs';

export var BLOCKS = 'p,li,h1,h2,h3,h4,h5,h6,td,th,dd,dt,blockquote,pre';
var AFTER = 'pre,table';

export function markRange(index, start, length, id) {
  var perNode = [];
  for (var i = start; i < start + length && i < index.at.length; i++) {
    var a = index.at[i];
    var last = perNode[perNode.length - 1];
    if (last && last.node === a.node) last.end = a.offset + 1;
    else perNode.push({ node: a.node, start: a.offset, end: a.offset + 1 });
  }
  var marks = [];
  for (var p = 0; p < perNode.length; p++) {
    var r = perNode[p];
    var mid = r.node;
    if (r.start > 0) mid = mid.splitText(r.start);
    if (r.end - r.start < mid.data.length) mid.splitText(r.end - r.start);
    var mark = document.createElement('mark');
    mark.className = 'reply-note-mark';
    mark.setAttribute('data-reply-note', id);
    mid.parentNode.insertBefore(mark, mid);
    mark.appendChild(mid);
    marks.push(mark);
  }
  return marks;
}

export function inlineNote(n) {
  var span = document.createElement('span');
  span.className = 'reply-note-inline';
  span.setAttribute('data-reply-note', n.id);
  var head = document.createElement('span');
  head.className = 'reply-note-inline__head';
  head.textContent = n.quote ? 'Your note on \u201c' + clip(n.quote, 80) + '\u201d' : 'Your note on this reply';
  var text = document.createElement('span');
  text.className = 'reply-note-inline__text';
  text.textContent = n.note;
  span.appendChild(head);
  span.appendChild(text);
  return span;
}

export function placeUnder(marks, inline) {
  var lastMark = marks[marks.length - 1];
  var textEl = lastMark.closest('.chat-reply__text');
  var enclosing = lastMark.closest(AFTER);
  if (enclosing && textEl && textEl.contains(enclosing)) {
    enclosing.parentNode.insertBefore(inline, enclosing.nextSibling);
    return;
  }
  var block = lastMark.closest(BLOCKS);
  if (block && block !== textEl && textEl && textEl.contains(block)) {
    block.appendChild(inline);
    return;
  }
  var top = lastMark;
  while (top.parentNode && top.parentNode !== textEl) top = top.parentNode;
  if (top.parentNode) top.parentNode.insertBefore(inline, top.nextSibling);
}

export function placeWhole(reply, inline) {
  var els = visibleTextElements(reply);
  if (!els.length) return false;
  els[els.length - 1].appendChild(inline);
  return true;
}

export function unwrap(mark) {
  var parent = mark.parentNode;
  if (!parent) return;
  while (mark.firstChild) parent.insertBefore(mark.firstChild, mark);
  parent.removeChild(mark);
  parent.normalize();
}

export function removeDrawn(id) {
  var list = turnList();
  if (!list) return;
  var drawn = list.querySelectorAll('[data-reply-note]');
  for (var i = 0; i < drawn.length; i++) {
    if (drawn[i].getAttribute('data-reply-note') !== id) continue;
    if (drawn[i].tagName === 'MARK') unwrap(drawn[i]);
    else if (drawn[i].parentNode) drawn[i].parentNode.removeChild(drawn[i]);
  }
}

// The replies where a note may be drawn, in the order they are tried: of
// its turn and fingerprint (the later first), then of its fingerprint, then
// of its turn; `items` are { reply, turn, fp } in page order.
export function tryOrder(items, n) {
  var first = [];
  var second = [];
  var third = [];
  for (var i = 0; i < items.length; i++) {
    var sameTurn = items[i].turn === n.turn;
    var sameFp = items[i].fp === n.fp;
    if (sameTurn && sameFp) first.unshift(items[i].reply);
    else if (sameFp) second.push(items[i].reply);
    else if (sameTurn) third.push(items[i].reply);
  }
  return first.concat(second, third);
}

function candidates(n) {
  return tryOrder(replies().map(function (reply) {
    return { reply: reply, turn: replyTurn(reply), fp: fingerprint(reply) };
  }), n);
}

// Draws a stored note; gives the reply it was drawn in, or null.
export function draw(n) {
  var cs = candidates(n);
  for (var i = 0; i < cs.length; i++) {
    if (!n.quote) {
      if (placeWhole(cs[i], inlineNote(n))) return cs[i];
      continue;
    }
    var index = charIndex(cs[i]);
    var needle = needleOf(n.quote);
    if (!needle) continue;
    var at = nthOccurrence(index.text, needle, typeof n.occ === 'number' ? n.occ : 0);
    if (at < 0) continue;
    var marks = markRange(index, at, needle.length, n.id);
    if (!marks.length) continue;
    placeUnder(marks, inlineNote(n));
    return cs[i];
  }
  return null;
}

function drawnReply(id) {
  var list = turnList();
  var inline = list ? list.querySelector('.reply-note-inline[data-reply-note="' + cssEscape(id) + '"]') : null;
  return inline ? inline.closest('.xkr-message--assistant') : null;
}

// Where a note is drawn: "L" in the latest reply, "E" elsewhere, "X" not.
export function where(n) {
  var reply = drawnReply(n.id);
  if (!reply) return 'X';
  return reply === latestReply() ? 'L' : 'E';
}
