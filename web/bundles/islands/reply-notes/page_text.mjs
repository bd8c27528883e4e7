// The chat page as the notes read it: the turn list, the replies and the
// message box, a reply's visible text, its fingerprint and the index of
// its characters without white space, and finding a quote again in it.
import { chars, noWhite, WS_RUN } from './format.mjs';

var NEVER = '.reply-note-inline,[data-reply-note-ui],script,style,.xkr-visually-hidden,button,input,textarea,select';

export function turnList() {
  return document.getElementById('chat-turns');
}

export function composer() {
  return document.querySelector('.session-pane .xkr-composer');
}

export function composerInput() {
  var c = composer();
  return c ? c.querySelector('.xkr-composer__input') : null;
}

export function touchScreen() {
  return !!(window.matchMedia && window.matchMedia('(pointer: coarse)').matches);
}

export function reducedMotion() {
  return !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
}

export function own(el) {
  return !!(el && el.closest && el.closest('[data-reply-note-ui],[data-reply-note]'));
}

export function replies() {
  var list = turnList();
  if (!list) return [];
  var all = list.querySelectorAll('.turn-card[data-turn] .xkr-message--assistant');
  var out = [];
  for (var i = 0; i < all.length; i++) if (all[i].querySelector('.chat-reply__text')) out.push(all[i]);
  return out;
}

export function latestReply() {
  var all = replies();
  return all.length ? all[all.length - 1] : null;
}

export function replyTurn(reply) {
  var card = reply.closest('.turn-card[data-turn]');
  return card ? card.getAttribute('data-turn') : '';
}

export function replyBody(reply) {
  return reply.querySelector('.xkr-message__body') || reply;
}

export function isNever(node, root) {
  var el = node.nodeType === 1 ? node : node.parentElement;
  var hit = el ? el.closest(NEVER) : null;
  return !!(hit && (!root || root.contains(hit)));
}

export function textNodes(root) {
  var out = [];
  var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, null);
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!isNever(n, root)) out.push(n);
  }
  return out;
}

function textElements(reply) {
  var all = reply.querySelectorAll('.chat-reply__text');
  var out = [];
  for (var i = 0; i < all.length; i++) if (!isNever(all[i], reply)) out.push(all[i]);
  return out;
}

export function visibleTextElements(reply) {
  return textElements(reply).filter(function (el) {
    var hidden = el.closest('[hidden]');
    return !hidden || !reply.contains(hidden);
  });
}

export function visibleText(el) {
  return textNodes(el).map(function (n) {
    return n.data;
  }).join('');
}

export function fingerprint(reply) {
  var text = visibleTextElements(reply).map(visibleText).join('');
  return chars(noWhite(text)).slice(0, 80).join('');
}

/* The reply's characters without white space, each with its text node
   and offset, in document order (every text element, shown or not). */
export function charIndex(reply) {
  var index = { text: '', at: [] };
  var els = textElements(reply);
  for (var e = 0; e < els.length; e++) {
    var nodes = textNodes(els[e]);
    for (var i = 0; i < nodes.length; i++) {
      var data = nodes[i].data;
      for (var j = 0; j < data.length; j++) {
        var c = data.charAt(j);
        if (WS_RUN.test(c)) {
          WS_RUN.lastIndex = 0;
          continue;
        }
        WS_RUN.lastIndex = 0;
        index.text += c;
        index.at.push({ node: nodes[i], offset: j });
      }
    }
  }
  return index;
}

export function occurrences(hay, needle, before) {
  var count = 0;
  if (!needle) return 0;
  for (var at = hay.indexOf(needle); at >= 0 && at < before; at = hay.indexOf(needle, at + 1)) count++;
  return count;
}

export function nthOccurrence(hay, needle, n) {
  var found = [];
  for (var at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + 1)) {
    found.push(at);
    if (found.length > n) break;
  }
  if (!found.length) return -1;
  return found.length > n ? found[n] : found[0];
}

export function needleOf(quote) {
  return noWhite(String(quote).replace(/\u2026$/, ''));
}

export function cssEscape(s) {
  if (window.CSS && CSS.escape) return CSS.escape(s);
  return String(s).replace(/["\\]/g, '\\$&');
}
