// The words selected in one reply as a note's target.
import { chars, noWhite, trim, trimEnd } from './format.mjs';
import { BLOCKS } from './marks.mjs';
import { charIndex, isNever, replyBody, textNodes, turnList } from './page_text.mjs';

var QUOTE_MAX = 1000;

function blockOf(node, root) {
  var el = node.nodeType === 1 ? node : node.parentElement;
  var b = el ? el.closest(BLOCKS) : null;
  if (b && root.contains(b)) return b;
  return el ? el.closest('.chat-reply__text') || root : root;
}

/* The words selected as a note quotes them: each line's spaces as one and
   trimmed, blank lines dropped, and past 1,000 characters cut back to a
   whole word with "…". Empty when nothing is left. */
export function quoteOf(selected) {
  var quote = selected.split('\n').map(function (l) {
    return trim(l.replace(/[ \t\u00a0]+/g, ' '));
  }).filter(function (l) {
    return l !== '';
  }).join('\n');
  var qs = chars(quote);
  if (qs.length > QUOTE_MAX) {
    var cut = qs.slice(0, QUOTE_MAX).join('');
    cut = cut.replace(/\S+$/, '');
    quote = trimEnd(cut) + '\u2026';
  }
  return quote;
}

/* The selection as a note's target: { reply, quote, start (characters
   without white space before it), textEl }, or null when it does not
   count. */
export function readSelection() {
  var sel = window.getSelection ? window.getSelection() : null;
  if (!sel || sel.rangeCount === 0 || sel.isCollapsed) return null;
  var range = sel.getRangeAt(0);
  var list = turnList();
  if (!list) return null;
  var a = range.startContainer;
  var b = range.endContainer;
  if (!list.contains(a) || !list.contains(b)) return null;
  var aEl = a.nodeType === 1 ? a : a.parentElement;
  var bEl = b.nodeType === 1 ? b : b.parentElement;
  var reply = aEl.closest('.xkr-message--assistant');
  if (!reply || reply !== bEl.closest('.xkr-message--assistant')) return null;
  if (!reply.closest('.turn-card[data-turn]')) return null;
  var aText = aEl.closest('.chat-reply__text');
  var bText = bEl.closest('.chat-reply__text');
  if (!aText || !bText || !reply.contains(aText) || !reply.contains(bText)) return null;
  if (isNever(a, reply) || isNever(b, reply)) return null;
  var body = replyBody(reply);
  var nodes = textNodes(body);
  var parts = [];
  var lastBlock = null;
  var before = 0;
  var started = false;
  for (var i = 0; i < nodes.length; i++) {
    var n = nodes[i];
    if (!range.intersectsNode(n)) {
      if (!started) before += noWhite(n.data).length;
      continue;
    }
    var from = n === range.startContainer ? range.startOffset : 0;
    var to = n === range.endContainer ? range.endOffset : n.data.length;
    if (!started) {
      before += noWhite(n.data.slice(0, from)).length;
      started = true;
    }
    var piece = n.data.slice(from, to);
    if (!piece) continue;
    var blk = blockOf(n, body);
    if (lastBlock && blk !== lastBlock && !blk.contains(lastBlock) && !lastBlock.contains(blk)) parts.push('\n');
    lastBlock = blk;
    parts.push(piece);
  }
  // `before` counts this reply's body text; the index used for marking
  // counts text elements only, so count again from there.
  var index = charIndex(reply);
  var quote = quoteOf(parts.join(''));
  if (!quote) return null;
  var startIdx = selectionStartIndex(index, range);
  return { reply: reply, quote: quote, start: startIdx, textEl: aText, index: index, before: before };
}

function selectionStartIndex(index, range) {
  for (var i = 0; i < index.at.length; i++) {
    var a = index.at[i];
    var pos = range.comparePoint ? range.comparePoint(a.node, a.offset) : 0;
    if (pos >= 0) {
      // The first character at or after the selection's start.
      if (a.node === range.startContainer && a.offset < range.startOffset) continue;
      return i;
    }
  }
  return index.at.length;
}
