/* The chat page's own script, built into chat-view.js. It turns the page
   the server drew into a live conversation: the turn list in reading order,
   every live row of the session event stream routed into its turn
   (duplicates dropped, chat-view/rows.mjs), the reply text of a running turn
   laid out as a fold of notes and a live message, a finished turn's messages
   as a stack the reader steps through (reply_text.mjs, stepping.mjs), drafts
   grown from reply pieces (drafts.mjs), held messages that wait for the
   running turn and prompts (prompts.mjs), the turn's tools (tools.mjs), the
   load-older link, a late head that failed and links to a turn
   (page_events.mjs), the end kept in view (follow.mjs), and the emptied
   rows the stream's landing keeps let go once settled (shells.mjs).

   It only moves rows the server drew; what it makes itself (prompt card,
   reply frame, caret, fold, stack) takes its text through textContent. It
   talks to the shared page script through document events "tessaline:…".
   This entry keeps the wiring: the document's listeners, once a page, and
   the mount of each chat a pane swaps in. */
'use strict';

import { piece } from './chat-view/drafts.mjs';
import { followEnd, onEndScroll, onReaderInput, release, unfollow } from './chat-view/follow.mjs';
import { page } from './chat-view/page.mjs';
import { headFailed, linkToTurn, onAfterSwap, onBeforeSwap, onSettled, onStreamTurn } from './chat-view/page_events.mjs';
import { land } from './chat-view/rows.mjs';
import { onLandingSettled, onLoad } from './chat-view/shells.mjs';
import { forgetDirections, onClick, onKey, onScroll, onSseMessage, swipeEnd, swipeStart } from './chat-view/stepping.mjs';
import { numberOr } from './chat-view/text.mjs';
import { readingOrder, sinceNow, turnList } from './chat-view/turns.mjs';

function listen() {
  page.listening = true;
  document.addEventListener('tessaline:pane-leave', release);
  document.addEventListener('scroll', onEndScroll, true);
  ['wheel', 'keydown', 'touchstart', 'touchend', 'touchcancel', 'pointerdown', 'pointerup', 'pointercancel'].forEach(function (type) {
    document.addEventListener(type, onReaderInput, { capture: true, passive: true });
  });
  document.addEventListener('tessaline:piece', function (e) {
    piece(e.detail);
  });
  document.addEventListener('tessaline:stream-turn', onStreamTurn);
  document.addEventListener('tessaline:turn-settled', onSettled);
  document.addEventListener('htmx:sseMessage', onSseMessage);
  document.addEventListener('htmx:load', onLoad);
  document.addEventListener('htmx:afterSettle', onLandingSettled);
  window.addEventListener('resize', forgetDirections);
  document.addEventListener('tessaline:pane-enter', forgetDirections);
  document.addEventListener('htmx:beforeSwap', onBeforeSwap);
  document.addEventListener('htmx:afterSwap', onAfterSwap);
  document.addEventListener('htmx:responseError', headFailed);
  document.addEventListener('htmx:sendError', headFailed);
  document.addEventListener('scroll', onScroll, true);
  document.addEventListener('touchstart', swipeStart, { passive: true });
  document.addEventListener('touchend', swipeEnd, { passive: true });
  document.addEventListener('keydown', onKey);
  document.addEventListener('click', onClick);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', linkToTurn);
  else linkToTurn();
}

function mount() {
  var list = turnList();
  if (!list) return;
  if (list.getAttribute('data-order') === 'newest-first') {
    readingOrder(list, null);
    list.removeAttribute('data-order');
  }
  var first = !page.listening;
  if (page.mount && page.mount.watcher) page.mount.watcher.disconnect();
  if (page.mount) unfollow(page.mount);
  var since = sinceNow();
  var st = {
    turns: numberOr(list.getAttribute('data-total-turns'), 0),
    expected: isNaN(since) ? 0 : since,
    boundary: isNaN(since) ? 0 : since,
    finished: {},
    watcher: null,
    shells: [],
  };
  page.mount = st;
  window.__chatViewPiece = piece;
  var landing = document.getElementById('sse-landing');
  if (landing && window.MutationObserver) {
    st.watcher = new MutationObserver(function (records) {
      if (page.mount !== st) return;
      for (var i = 0; i < records.length; i++) {
        var added = records[i].addedNodes;
        for (var j = 0; j < added.length; j++) land(added[j]);
      }
    });
    st.watcher.observe(landing, { childList: true });
  }
  if (first) listen();
  // Rows the stream landed before this mount (a pane swapped in opens its
  // stream before this script has run) are routed now.
  if (landing) {
    var early = Array.prototype.slice.call(landing.childNodes);
    for (var k = 0; k < early.length; k++) land(early[k]);
  }
  var pane = list.closest('.session-pane') || list.parentElement;
  if (pane) followEnd(st, pane);
}

window.tessalineChatReadingOrder = readingOrder;
window.tessalineChatViewMount = mount;
mount();
