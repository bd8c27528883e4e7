// Following the conversation's end. The chat opens at its newest turn with
// the message box in view, and keeps the end in view while the reader is
// there, whatever lands above or below it: a reply that grows, a row or a
// turn that lands, the head drawn late or again, a request's card in the
// head, the request bar by the box. A reader who scrolled up is not moved:
// what lands above keeps the words they read in place. The element that
// scrolls is the pane's nearest scrolling ancestor (the detail column),
// else the page.
//
// Only the reader leaves the end, and only by scrolling up. A scroll the
// layout makes (a browser's scroll anchoring moves the view down by what
// grew above the words in view, before this script hears of the growth)
// finds the end further on, and the view goes back to it. So does one up
// while the column was laid out anew since the last look: a turn that
// ends takes its live rows' height away, the browser pulls the view up to
// the shorter end as soon as anything reads the layout, and by the scroll's
// event the request's card may have grown the column again, the view then
// short of the end by both. The reader's own way up is known as it starts:
// a wheel or a key that scrolls the column up leaves the end at once, and
// a touch or a drag of the column's bar leaves it by its scroll. While the
// reader is at the end the scroller's own anchoring is off, so that
// nothing but the reader moves the view between two follows; once they
// scrolled up it is on again, and where the browser has none, the words
// at the top of the view are held in place here.
import { page } from './page.mjs';

var END_PX = 2;

// Whether a scroller standing at `scrollTop` is at its end, within a
// rounding's distance.
export function atEnd(scrollHeight, scrollTop, clientHeight) {
  return scrollHeight - scrollTop - clientHeight <= END_PX;
}

// Whether an address links to one turn (#turn-N): the page then opens at
// that turn rather than at the end.
export function linksTurn(hash) {
  return hash.indexOf('#turn-') === 0;
}

// What a scroll of the followed scroller means: 'end' when the end is in
// view, 'back' when the view was at the end and moved down, or up while the
// column's height changed since the last look (`relaid`) with no touch
// or drag of the reader under way (`held`): the layout's scroll, not the
// reader's, and the view goes back to the end. Else 'left' (the reader
// scrolled up).
export function scrollMeaning(endInView, wasAtEnd, scrollTop, lastTop, relaid, held) {
  if (endInView) return 'end';
  if (wasAtEnd && (scrollTop >= lastTop - END_PX || (relaid && !held))) return 'back';
  return 'left';
}

// The keys that scroll a column up, when nothing typed takes them.
export function upKey(e) {
  if (e.altKey || e.ctrlKey || e.metaKey) return false;
  return e.key === 'PageUp' || e.key === 'ArrowUp' || e.key === 'Home' || (e.key === ' ' && e.shiftKey);
}

// The first of `count` rows standing one under the other that reaches
// below `top` (`bottomOf(i)`: the bottom of row i), by a binary search, so
// that a long conversation has only a few of its rows measured.
export function firstBelow(count, bottomOf, top) {
  var lo = 0;
  var hi = count - 1;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    if (bottomOf(mid) <= top) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

var ANCHORS = typeof window !== 'undefined' && !!(window.CSS && CSS.supports && CSS.supports('overflow-anchor', 'none'));

function endScroller(from) {
  for (var n = from && from.parentElement; n; n = n.parentElement) {
    var oy = getComputedStyle(n).overflowY;
    if (oy === 'auto' || oy === 'scroll') return n;
  }
  return document.scrollingElement || document.documentElement;
}

function endShown(sc) {
  return atEnd(sc.scrollHeight, sc.scrollTop, sc.clientHeight);
}

function toEnd(sc) {
  sc.scrollTop = sc.scrollHeight;
}

function viewTop(sc) {
  return sc === document.scrollingElement || sc === document.documentElement ? 0 : sc.getBoundingClientRect().top;
}

// The turn at the top of the view and how far below the view's top it
// starts.
function markPlace(f) {
  f.anchor = null;
  if (ANCHORS || f.atEnd) return;
  var list = f.pane.querySelector('#chat-turns');
  var rows = list ? list.children : [];
  var top = viewTop(f.scroller);
  var lo = firstBelow(rows.length, function (i) {
    return rows[i].getBoundingClientRect().bottom;
  }, top);
  if (rows[lo]) f.anchor = { el: rows[lo], at: rows[lo].getBoundingClientRect().top - top };
}

function keepPlace(f) {
  var a = f.anchor;
  if (!a || !a.el.isConnected) return;
  var moved = a.el.getBoundingClientRect().top - viewTop(f.scroller) - a.at;
  if (Math.abs(moved) >= 1) f.scroller.scrollTop += moved;
}

// Whether a wheel over `from`, or a key at the focus `from`, scrolls the
// followed scroller up: `from` is in it, no element between them that
// scrolls takes it first, and the scroller is not at its top.
function scrollsUp(f, from) {
  if (!(from instanceof Element) || !f.scroller.contains(from) || f.scroller.scrollTop <= 0) return false;
  for (var n = from; n && n !== f.scroller; n = n.parentElement) {
    var oy = getComputedStyle(n).overflowY;
    if ((oy === 'auto' || oy === 'scroll') && n.scrollTop > 0) return false;
  }
  return true;
}

function typedInto(el) {
  return !!el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName));
}

function readerAtEnd(f, at) {
  f.atEnd = at;
  f.scroller.style.overflowAnchor = at ? 'none' : '';
  markPlace(f);
}

export function followEnd(st, pane) {
  var sc = endScroller(pane);
  var f = (st.follow = { scroller: sc, pane: pane, atEnd: true, top: 0, height: 0, holds: {}, anchor: null, observer: null, children: null });
  var linked = linksTurn(window.location.hash);
  if (!linked) toEnd(sc);
  readerAtEnd(f, !linked || endShown(sc));
  looked(f);
  if (!window.ResizeObserver) return;
  f.observer = new ResizeObserver(function () {
    if (page.mount !== st || st.follow !== f) return;
    if (f.atEnd && !endShown(sc)) toEnd(sc);
    else if (!f.atEnd) keepPlace(f);
    looked(f);
  });
  f.observer.observe(pane);
  if (sc === document.scrollingElement || sc === document.documentElement) return;
  // What stands beside the pane in the same scroller (the head, with its
  // cards) moves the end too; the head drawn late or again is a new
  // element there, watched as it comes.
  var watch = function (n) {
    if (n.nodeType === 1 && n !== pane) f.observer.observe(n);
  };
  for (var c = sc.firstElementChild; c; c = c.nextElementSibling) watch(c);
  if (!window.MutationObserver) return;
  f.children = new MutationObserver(function (records) {
    for (var i = 0; i < records.length; i++) {
      Array.prototype.forEach.call(records[i].addedNodes, watch);
      Array.prototype.forEach.call(records[i].removedNodes, function (n) {
        if (n.nodeType === 1) f.observer.unobserve(n);
      });
    }
  });
  f.children.observe(sc, { childList: true });
}

// Where the view stood and how tall the column was at the last look.
function looked(f) {
  f.top = f.scroller.scrollTop;
  f.height = f.scroller.scrollHeight;
}

export function onEndScroll(e) {
  var st = page.mount;
  var f = st && st.follow;
  if (!f) return;
  var sc = f.scroller;
  var target = e.target === document ? document.scrollingElement || document.documentElement : e.target;
  if (target !== sc) return;
  var held = f.holds.touch || f.holds.bar;
  var meaning = scrollMeaning(endShown(sc), f.atEnd, sc.scrollTop, f.top, sc.scrollHeight !== f.height, !!held);
  if (meaning === 'end') readerAtEnd(f, true);
  else if (meaning === 'back') toEnd(sc);
  else readerAtEnd(f, false);
  looked(f);
}

// The reader's own ways up. A wheel or a key (outside what takes typing)
// that scrolls the column up leaves the end before its scroll comes. A
// touch and a press on the column's own bar hold from their start to
// their end, each apart (a touch's pointer is cancelled as its pan
// starts, the touch holding on), and the scrolls while one holds are the
// reader's.
var HOLDS = { touchstart: 'touch', touchend: 'touch', touchcancel: 'touch', pointerdown: 'bar', pointerup: 'bar', pointercancel: 'bar' };

export function onReaderInput(e) {
  var st = page.mount;
  var f = st && st.follow;
  if (!f) return;
  var t = e.type;
  if (t === 'wheel' || t === 'keydown') {
    var up = t === 'wheel' ? e.deltaY < 0 && !e.ctrlKey : upKey(e) && !typedInto(document.activeElement);
    if (f.atEnd && up && scrollsUp(f, t === 'wheel' ? e.target : document.activeElement)) readerAtEnd(f, false);
    return;
  }
  var kind = HOLDS[t];
  if (t === 'touchstart') f.holds.touch = f.scroller.contains(e.target);
  else if (t === 'pointerdown') f.holds.bar = e.target === f.scroller;
  else if (kind) f.holds[kind] = false;
}

// Lets go of the end a mounted chat followed: its observers stop and the
// scroller's own anchoring is on again.
export function unfollow(st) {
  var f = st.follow;
  if (!f) return;
  if (f.observer) f.observer.disconnect();
  if (f.children) f.children.disconnect();
  f.scroller.style.overflowAnchor = '';
  f.anchor = null;
  st.follow = null;
}

// A chat swapped out of the pane lets go of its rows: its observers stop
// and nothing here holds its nodes until the next chat mounts.
export function release() {
  var st = page.mount;
  if (!st) return;
  if (st.watcher) st.watcher.disconnect();
  st.watcher = null;
  unfollow(st);
}
