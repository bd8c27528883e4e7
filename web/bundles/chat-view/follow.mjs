// Following the conversation's end. The chat opens at its newest turn with
// the message box in view, and keeps the end in view while the reader is
// there: a reply that grows, a row that lands or a late head above push
// nothing out of sight. A reader who scrolled up stays where they are. The
// element that scrolls is the pane's nearest scrolling ancestor (the detail
// column), else the page.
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

function endScroller(from) {
  for (var n = from && from.parentElement; n; n = n.parentElement) {
    var oy = getComputedStyle(n).overflowY;
    if (oy === 'auto' || oy === 'scroll') return n;
  }
  return document.scrollingElement || document.documentElement;
}

function scrolledToEnd(sc) {
  return atEnd(sc.scrollHeight, sc.scrollTop, sc.clientHeight);
}

function toEnd(sc) {
  sc.scrollTop = sc.scrollHeight;
}

export function followEnd(st, pane) {
  var sc = endScroller(pane);
  st.follow = { scroller: sc, pane: pane, atEnd: true, observer: null };
  if (!linksTurn(window.location.hash)) toEnd(sc);
  else st.follow.atEnd = scrolledToEnd(sc);
  if (window.ResizeObserver) {
    st.follow.observer = new ResizeObserver(function () {
      if (page.mount !== st || !st.follow || !st.follow.atEnd) return;
      if (!scrolledToEnd(sc)) toEnd(sc);
    });
    st.follow.observer.observe(pane);
    // What stands above the pane in the same scroller (the late head) moves
    // the end too.
    if (sc !== document.scrollingElement && sc !== document.documentElement) {
      for (var c = sc.firstElementChild; c; c = c.nextElementSibling) {
        if (c !== pane) st.follow.observer.observe(c);
      }
    }
  }
}

export function onEndScroll(e) {
  var st = page.mount;
  var f = st && st.follow;
  if (!f) return;
  var sc = f.scroller;
  var target = e.target === document ? document.scrollingElement || document.documentElement : e.target;
  if (target !== sc) return;
  f.atEnd = scrolledToEnd(sc);
}

// A chat swapped out of the pane lets go of its rows: its observers stop
// and nothing here holds its nodes until the next chat mounts.
export function release() {
  var st = page.mount;
  if (!st) return;
  if (st.watcher) st.watcher.disconnect();
  st.watcher = null;
  if (st.follow && st.follow.observer) st.follow.observer.disconnect();
  st.follow = null;
}
