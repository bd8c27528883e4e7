/* The chat page's own script. It turns the page the server drew into a live
   conversation: the turn list in reading order, every live row of the
   session event stream routed into its turn (duplicates dropped), the reply
   text of a running turn laid out as a fold of notes and a live message, a
   finished turn's messages as a stack the reader steps through (buttons,
   arrow keys, swipes), drafts grown from reply pieces, held messages that
   wait for the running turn, the load-older link, a late head that failed
   and links to a turn.

   It only moves rows the server drew; what it makes itself (prompt card,
   reply frame, caret, fold, stack) takes its text through textContent. It
   talks to the shared page script through document events "tessaline:…". */
(function () {
  'use strict';

  var STEP_MS = 180;
  var STEP_EASING = 'cubic-bezier(0.2, 0, 0, 1)';
  var STEP_LATEST_MS = STEP_MS + 80;
  var SWIPE_PX = 48;
  var SWIPE_RATIO = 1.5;
  var END_PX = 2;
  var ROOM_PX = 4;
  var HELD_MARK_MS = 800;
  var DELIVERED_MARK_MS = 150;
  var OUTLINE_MS = 2000;
  var WAITING_MARK = 'Waiting: joins the current turn';
  var SVG = 'http://www.w3.org/2000/svg';

  // Per page: the listeners, the pending swipe and load-older swap.
  var page = window.__tessalineChatViewPage;
  if (!page) {
    page = window.__tessalineChatViewPage = { listening: false, swipe: null, olderFirst: null, mount: null };
  }

  function decimal(text) {
    return typeof text === 'string' && /^[0-9]+$/.test(text) ? parseInt(text, 10) : NaN;
  }

  function numberOr(text, fallback) {
    var n = decimal(text);
    return isNaN(n) ? fallback : n;
  }

  function words(text) {
    return String(text || '').replace(/\s+/g, '');
  }

  function turnList() {
    return document.getElementById('chat-turns');
  }

  function sinceNow() {
    var root = document.getElementById('sse-root');
    return decimal(root ? root.getAttribute('data-sse-since') : null);
  }

  /* Puts the children of `list` before `stop` (all of them without one)
     into reverse order at the start of the list. */
  function readingOrder(list, stop) {
    if (!list) return;
    var rows = [];
    for (var n = list.firstChild; n && n !== stop; n = n.nextSibling) rows.push(n);
    for (var i = 0; i < rows.length; i++) list.insertBefore(rows[i], list.firstChild);
  }

  // ---- cards -------------------------------------------------------------

  function cards(list) {
    return list ? list.querySelectorAll('.turn-card') : [];
  }

  // The list's last card: its last child that is one (every card is a
  // child of the list), found without walking the whole list.
  function newestCard(list) {
    if (!list) return null;
    for (var n = list.lastElementChild; n; n = n.previousElementSibling) {
      if (n.classList.contains('turn-card')) return n;
    }
    var all = cards(list);
    return all.length ? all[all.length - 1] : null;
  }

  function isPending(card) {
    return card.classList.contains('chat-turn--pending');
  }

  function statusBusy() {
    var pill = document.getElementById('status-pill');
    if (!pill) return null;
    var text = (pill.textContent || '').toLowerCase();
    return text.indexOf('busy') >= 0 || text.indexOf('in turn') >= 0 || text.indexOf('starting') >= 0;
  }

  function isSettled(card) {
    if (card.hasAttribute('data-settled')) return true;
    if (newestCard(turnList()) !== card) return true;
    var busy = statusBusy();
    return busy === false;
  }

  function streamFloor(list) {
    var high = numberOr(list.getAttribute('data-stream-floor'), 0);
    var all = list.querySelectorAll('[data-stream-turn]');
    for (var i = 0; i < all.length; i++) {
      var n = numberOr(all[i].getAttribute('data-stream-turn'), 0);
      if (n > high) high = n;
    }
    return high;
  }

  function replyBody(card) {
    return card.querySelector('.xkr-message--assistant .xkr-message__body');
  }

  function replyFrame(card) {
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

  function caretLast(body) {
    var c = caret();
    if (body.lastChild !== c) body.appendChild(c);
  }

  function removeCaret() {
    var c = document.getElementById('chat-caret');
    if (c && c.parentNode) c.parentNode.removeChild(c);
  }

  // A settled reply is no longer written: its caret goes, and so does the
  // live mark of its body, whose sheet draws a caret of its own wherever the
  // caret element is missing.
  function stillReply(card) {
    removeCaret();
    var body = replyBody(card);
    if (body) body.classList.remove('xkr-message__body--live');
  }

  function removeNode(node) {
    if (node && node.parentNode) node.parentNode.removeChild(node);
  }

  // ---- reply text: fold, live block, stack ----------------------------------

  function textBlocks(body) {
    var all = body.querySelectorAll('.chat-reply__text');
    var out = [];
    for (var i = 0; i < all.length; i++) out.push(all[i]);
    return out;
  }

  function markBlock(block, kind) {
    block.classList.remove('chat-reply__text--note', 'chat-reply__text--live', 'chat-reply__text--final');
    block.classList.add('chat-reply__text--' + kind);
  }

  function directFold(body) {
    for (var n = body.firstElementChild; n; n = n.nextElementSibling) {
      if (n.classList.contains('chat-notes')) return n;
    }
    return null;
  }

  function layOut(card) {
    var body = replyBody(card);
    if (!body) return;
    var blocks = textBlocks(body);
    if (!blocks.length) return;
    if (isSettled(card) || body.querySelector('.chat-stack')) {
      makeStack(card, body, blocks);
      return;
    }
    var fold = body.querySelector('.chat-notes');
    var newest = blocks[blocks.length - 1];
    if (blocks.length > 1) {
      if (!fold) {
        fold = document.createElement('details');
        fold.className = 'chat-notes';
        fold.open = true;
        var summary = document.createElement('summary');
        summary.className = 'chat-notes__summary';
        var notesList = document.createElement('div');
        notesList.className = 'chat-notes__list';
        fold.appendChild(summary);
        fold.appendChild(notesList);
        blocks[0].parentNode.insertBefore(fold, blocks[0]);
      }
      var listEl = fold.querySelector('.chat-notes__list');
      for (var i = 0; i < blocks.length - 1; i++) {
        markBlock(blocks[i], 'note');
        if (blocks[i].parentNode !== listEl) listEl.appendChild(blocks[i]);
      }
      var count = blocks.length - 1;
      fold.querySelector('.chat-notes__summary').textContent = count === 1 ? '1 note' : count + ' notes';
    }
    markBlock(newest, 'live');
    if (fold && fold.parentNode === body) {
      if (fold.nextSibling !== newest) body.insertBefore(newest, fold.nextSibling);
    } else if (newest.parentNode !== body) {
      body.appendChild(newest);
    }
  }

  function stepButton(step, label, d) {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = 'chat-stack__step';
    b.setAttribute('data-stack-step', step);
    b.setAttribute('aria-label', label);
    var svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('class', 'ui-ico');
    svg.setAttribute('viewBox', '0 0 20 20');
    svg.setAttribute('aria-hidden', 'true');
    var path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    svg.appendChild(path);
    b.appendChild(svg);
    return b;
  }

  function makeStack(card, body, blocks) {
    var fold = body.querySelector('.chat-notes');
    if (blocks.length === 1 && !body.querySelector('.chat-stack')) {
      markBlock(blocks[0], 'final');
      if (fold) {
        if (fold.contains(blocks[0])) fold.parentNode.insertBefore(blocks[0], fold);
        removeNode(fold);
      }
      return;
    }
    var stack = body.querySelector('.chat-stack');
    if (!stack) {
      stack = document.createElement('div');
      stack.className = 'chat-stack';
      stack.setAttribute('role', 'group');
      stack.setAttribute('aria-label', 'Messages in this turn');
      var bar = document.createElement('div');
      bar.className = 'chat-stack__bar';
      bar.appendChild(stepButton('-1', 'Earlier message', 'M12 5l-5 5 5 5'));
      var count = document.createElement('span');
      count.className = 'chat-stack__count';
      count.setAttribute('aria-live', 'polite');
      bar.appendChild(count);
      bar.appendChild(stepButton('1', 'Later message', 'M8 5l5 5-5 5'));
      var deckEl = document.createElement('div');
      deckEl.className = 'chat-stack__deck';
      stack.appendChild(bar);
      stack.appendChild(deckEl);
      if (fold && fold.parentNode === body) body.insertBefore(stack, fold);
      else blocks[0].parentNode.insertBefore(stack, blocks[0]);
    }
    var deck = stack.querySelector('.chat-stack__deck');
    var moved = false;
    for (var i = 0; i < blocks.length; i++) {
      if (blocks[i].parentNode !== deck) {
        deck.appendChild(blocks[i]);
        moved = true;
      }
    }
    var inDeck = deckCards(deck);
    for (var j = 0; j < inDeck.length; j++) markBlock(inDeck[j], j === inDeck.length - 1 ? 'final' : 'note');
    if (fold) removeNode(fold);
    if (moved || !stack.hasAttribute('data-at')) show(stack, inDeck.length - 1);
  }

  function deckCards(deck) {
    var out = [];
    for (var n = deck.firstElementChild; n; n = n.nextElementSibling) {
      if (n.classList.contains('chat-reply__text')) out.push(n);
    }
    return out;
  }

  function show(stack, at) {
    var deck = stack.querySelector('.chat-stack__deck');
    var all = deckCards(deck);
    if (!all.length) return;
    if (at < 0) at = 0;
    if (at > all.length - 1) at = all.length - 1;
    for (var i = 0; i < all.length; i++) all[i].hidden = i !== at;
    stack.setAttribute('data-at', String(at));
    var count = stack.querySelector('.chat-stack__count');
    if (count) count.textContent = 'Message ' + (at + 1) + ' of ' + all.length;
    var earlier = stack.querySelector('[data-stack-step="-1"]');
    var later = stack.querySelector('[data-stack-step="1"]');
    if (earlier) earlier.disabled = at === 0;
    if (later) later.disabled = at === all.length - 1;
  }

  function shownAt(stack) {
    var all = deckCards(stack.querySelector('.chat-stack__deck'));
    var at = decimal(stack.getAttribute('data-at'));
    if (!isNaN(at)) return at;
    for (var i = 0; i < all.length; i++) if (!all[i].hidden) return i;
    return all.length - 1;
  }

  // ---- stepping ----------------------------------------------------------

  function reducedMotion() {
    return !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
  }

  function scroller(el) {
    return el.closest ? el.closest('.chat-scroll') : null;
  }

  // Whether a scroller lays its rows out from its end. Reading it forces a
  // style pass, so each scroller's answer is kept until the window is
  // resized (a narrower window may lay it out the other way); a pane swapped
  // in brings scrollers of its own.
  var directions = window.WeakMap ? new WeakMap() : null;
  function fromEnd(sc) {
    if (!sc) return false;
    var kept = directions && directions.get(sc);
    if (kept !== undefined) return kept;
    var dir = window.getComputedStyle(sc).flexDirection;
    var reversed = dir === 'column-reverse' || dir === 'row-reverse';
    if (directions) directions.set(sc, reversed);
    return reversed;
  }
  function forgetDirections() {
    if (directions) directions = new WeakMap();
  }

  function atEnd(sc) {
    if (!sc) return false;
    if (fromEnd(sc)) return Math.abs(sc.scrollTop) <= END_PX;
    return sc.scrollHeight - sc.clientHeight - sc.scrollTop <= END_PX;
  }

  function endMove(deck) {
    var move = deck.__chatMove;
    if (!move) return;
    deck.__chatMove = null;
    clearTimeout(move.timer);
    deck.removeAttribute('data-moving');
    if (move.animation) {
      try {
        move.animation.cancel();
      } catch (e) {}
    }
    if (move.card) {
      move.card.classList.remove('chat-stack__card--in', 'chat-stack__card--from-right', 'chat-stack__card--from-left');
    }
    var bar = deck.parentNode && deck.parentNode.querySelector('.chat-stack__bar');
    if (bar && bar.scrollIntoView) bar.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  }

  function slackOf(sc) {
    if (!sc) return null;
    var edge = fromEnd(sc) ? sc.firstElementChild : sc.lastElementChild;
    return edge && edge.classList.contains('chat-stack__slack') ? edge : null;
  }

  function keepRoom(sc, lost, smooth) {
    if (!sc) return;
    var slack = slackOf(sc);
    if (!slack) {
      slack = document.createElement('div');
      slack.className = 'chat-stack__slack';
      slack.setAttribute('aria-hidden', 'true');
      slack.style.height = '0px';
      if (fromEnd(sc)) sc.insertBefore(slack, sc.firstChild);
      else sc.appendChild(slack);
    }
    var before = parseFloat(slack.style.height) || 0;
    var after = Math.max(0, before + lost);
    slack.style.height = after + 'px';
    if (smooth && slack.animate) {
      try {
        slack.animate([{ height: before + 'px' }, { height: after + 'px' }], { duration: STEP_MS, easing: STEP_EASING });
      } catch (e) {}
    }
    if (after === 0) {
      if (smooth) setTimeout(function () { if ((parseFloat(slack.style.height) || 0) === 0) removeNode(slack); }, STEP_MS);
      else removeNode(slack);
    }
  }

  function dropRoom(sc, adjust) {
    var slack = slackOf(sc);
    if (!slack) return;
    var h = parseFloat(slack.style.height) || 0;
    removeNode(slack);
    if (adjust && fromEnd(sc)) sc.scrollTop += h;
  }

  function step(stack, direction) {
    var deck = stack.querySelector('.chat-stack__deck');
    if (!deck) return;
    var all = deckCards(deck);
    var from = shownAt(stack);
    var target = Math.max(0, Math.min(all.length - 1, from + direction));
    if (target === from) return;
    endMove(deck);
    var sc = scroller(stack);
    var scTop = sc ? sc.scrollTop : 0;
    var winX = window.scrollX;
    var winY = window.scrollY;
    document.dispatchEvent(new CustomEvent('tessaline:hold-place'));
    var oldHeight = deck.offsetHeight;
    var wasAtEnd = atEnd(sc);
    var smooth = oldHeight > 0 && typeof deck.animate === 'function' && !reducedMotion();
    if (smooth) deck.setAttribute('data-moving', '1');
    var focused = document.activeElement;
    show(stack, target);
    // A step button that the step disabled would drop the keyboard's place:
    // the focus moves to the other step.
    if (focused && stack.contains(focused) && focused.disabled) {
      var other = stack.querySelector('[data-stack-step]:not([disabled])');
      if (other) other.focus();
    }
    var newHeight = deck.offsetHeight;
    if (newHeight !== oldHeight && sc && (wasAtEnd || fromEnd(sc) || slackOf(sc))) {
      keepRoom(sc, oldHeight - newHeight, smooth);
    }
    if (smooth) {
      var card = all[target];
      card.classList.add('chat-stack__card--in', target > from ? 'chat-stack__card--from-right' : 'chat-stack__card--from-left');
      var move = { card: card, animation: null, timer: 0 };
      deck.__chatMove = move;
      try {
        move.animation = deck.animate([{ height: oldHeight + 'px' }, { height: newHeight + 'px' }], {
          duration: STEP_MS,
          easing: STEP_EASING,
        });
        move.animation.onfinish = function () {
          if (deck.__chatMove === move) endMove(deck);
        };
      } catch (e) {}
      move.timer = setTimeout(function () {
        if (deck.__chatMove === move) endMove(deck);
      }, STEP_LATEST_MS);
    }
    if (sc && sc.scrollTop !== scTop) sc.scrollTop = scTop;
    if (window.scrollX !== winX || window.scrollY !== winY) window.scrollTo(winX, winY);
    if (!smooth) {
      var bar = stack.querySelector('.chat-stack__bar');
      if (bar && bar.scrollIntoView) bar.scrollIntoView({ block: 'nearest' });
    }
  }

  // ---- drafts ------------------------------------------------------------

  // A stopped reply keeps the words it had written: each draft stays as a
  // text block of the reply, and later pieces of it are no longer taken.
  function keepDrafts(card) {
    var st = page.mount;
    var drafts = card.querySelectorAll('.chat-reply__draft');
    for (var i = 0; i < drafts.length; i++) {
      var draft = drafts[i];
      if (st) st.finished[draft.getAttribute('data-draft')] = true;
      draft.classList.remove('chat-reply__draft');
      draft.removeAttribute('data-draft');
      draft.removeAttribute('data-draft-length');
      if (!/\S/.test(draft.textContent)) removeNode(draft);
    }
  }

  function dropDrafts(card) {
    var st = page.mount;
    var drafts = card.querySelectorAll('.chat-reply__draft');
    for (var i = 0; i < drafts.length; i++) {
      if (st) st.finished[drafts[i].getAttribute('data-draft')] = true;
      removeNode(drafts[i]);
    }
  }

  function codePoints(text) {
    var n = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c < 0xd800 || c > 0xdbff || i + 1 >= text.length) n++;
      else {
        var d = text.charCodeAt(i + 1);
        n++;
        if (d >= 0xdc00 && d <= 0xdfff) i++;
      }
    }
    return n;
  }

  function piece(p) {
    var st = page.mount;
    if (!st || !p || typeof p.text !== 'string' || typeof p.message_id !== 'string') return;
    var list = turnList();
    var card = newestCard(list);
    if (!card || isPending(card) || isSettled(card)) return;
    var streamTurn = card.getAttribute('data-stream-turn');
    if (streamTurn !== null && p.turn !== undefined && p.turn !== null && String(p.turn) !== streamTurn) return;
    var key = p.message_id + ':' + p.index;
    if (st.finished[key]) return;
    var body = replyFrame(card);
    var draft = null;
    var drafts = body.querySelectorAll('.chat-reply__draft');
    for (var i = 0; i < drafts.length; i++) if (drafts[i].getAttribute('data-draft') === key) draft = drafts[i];
    var length = draft ? numberOr(draft.getAttribute('data-draft-length'), 0) : 0;
    if (p.offset !== length) {
      st.finished[key] = true;
      removeNode(draft);
      layOut(card);
      return;
    }
    if (!draft) {
      draft = document.createElement('div');
      draft.className = 'chat-reply__text chat-reply__text--live chat-reply__draft';
      draft.setAttribute('data-draft', key);
      body.appendChild(draft);
    }
    draft.appendChild(document.createTextNode(p.text));
    draft.setAttribute('data-draft-length', String(length + codePoints(p.text)));
    layOut(card);
    caretLast(body);
  }

  // ---- held messages -----------------------------------------------------

  function cardWords(card) {
    var el = card.querySelector('.chat-prompt__text') || card.querySelector('.xkr-message__body') || card;
    return words(el.textContent);
  }

  function cardMark(card) {
    return card.querySelector('.xkr-message__meta');
  }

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
  function queued(row) {
    placeQueued(row);
    if (window.TessalineApp && typeof window.TessalineApp.permissionsChanged === 'function') {
      window.TessalineApp.permissionsChanged();
    }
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
    if (!heldCard(id) && card && box) {
      var w = cardWords(card);
      var waiting = box.querySelectorAll('.chat-pending--waiting');
      for (var i = 0; i < waiting.length; i++) {
        if (cardWords(waiting[i]) === w) {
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
          removeNode(document.getElementById('chat-pending'));
          removeNode(row);
          return;
        }
      }
    }
    if (card && !heldCard(id)) heldBox(true).appendChild(card);
    removeNode(document.getElementById('chat-pending'));
    removeNode(row);
  }

  function delivered(row, cancelled) {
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

  // ---- prompts -----------------------------------------------------------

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
    var shown = text.trim();
    var markers = [list.getAttribute('data-voice-marker'), list.getAttribute('data-voice-marker-replacing')];
    for (var i = 0; i < markers.length; i++) {
      if (markers[i] && shown.indexOf(markers[i]) === 0) {
        shown = shown.slice(markers[i].length).trim();
        break;
      }
    }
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

  function machineTurn(row) {
    var n = decimal(row.getAttribute('data-turn'));
    return isNaN(n) || n === 0 ? null : n;
  }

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

  function prompt(row) {
    var st = page.mount;
    var list = turnList();
    var all = cards(list);
    for (var i = 0; i < all.length; i++) {
      if (all[i].classList.contains('chat-turn--live') && !isPending(all[i])) settle(all[i]);
    }
    st.finished = {};
    var sentHere = false;
    var sentWords = null;
    var sending = document.getElementById('chat-pending');
    if (sending) {
      sentWords = words(sending.textContent);
      var sendingText = sending.querySelector('.chat-prompt__text') || sending.querySelector('.xkr-message__body');
      if (sendingText) sentWords = words(sendingText.textContent);
      removeNode(sending);
      sentHere = true;
    }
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
    var m = note && /^Showing turns (\d+)\u2013(\d+) of (\d+)$/.exec(note.textContent.trim());
    if (!m || m[2] !== m[3] || Number(m[3]) >= total) return;
    note.textContent = 'Showing turns ' + Math.max(1, Number(m[1])) + '\u2013' + total + ' of ' + total;
  }

  function settle(card) {
    card.setAttribute('data-settled', '1');
    dropDrafts(card);
    layOut(card);
    stillReply(card);
  }

  // ---- absorbing a row into a card -----------------------------------------

  function endsTurn(row) {
    var kind = row.getAttribute('data-kind');
    return row.classList.contains('event--result') || kind === 'result' || kind === 'turn_completed' || kind === 'turn_failed';
  }

  function pictureKnown(card, href) {
    var all = card.querySelectorAll('[data-show-picture], [data-show-picture-done]');
    for (var i = 0; i < all.length; i++) {
      if (all[i].getAttribute('data-show-picture') === href || all[i].getAttribute('data-show-picture-done') === href) return true;
    }
    return false;
  }

  // ---- the tools a turn runs ------------------------------------------------

  // Tool calls, their results and the person's decisions on them land in
  // the turn's tool fold (drawn by the server for the turn as it stood),
  // which says how many calls it holds.
  function isToolRow(row) {
    var cl = row.classList;
    return cl.contains('event--tool_use') || cl.contains('event--tool_result') || cl.contains('log-receipt--permission');
  }

  function toolLine(n) {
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

  function addToolRow(row, card) {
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
  function drawn(row, kind) {
    var kept = row.querySelector('template.event__' + kind);
    return kept && kept.content ? kept : null;
  }

  // The turn's tool fold as the stream drew it from all the turn's records,
  // as the chat drawn again draws it: it takes the place of the card's fold,
  // open when the reader had opened it.
  function placeFold(kept, card) {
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

  // The reply's actions as the card drawn again shows them (fork from
  // here, the model, cost and duration, the link to the turn), drawn by the
  // stream as the turn ended: for this card only (the same turn number),
  // and in embed form only its copy control. What other scripts added to
  // the row (a note on the reply) stays.
  function placeActions(kept, card) {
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
      if (c.classList.contains('bubble-copy') || !c.hasAttribute('data-reply-note-ui')) others.push(c);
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
  function answerNoteDone() {
    var note = document.getElementById('permission-feedback');
    if (note && note.firstChild && !note.querySelector('[role="alert"]')) note.textContent = '';
  }

  function absorb(row, card) {
    if (isToolRow(row)) {
      var fold = drawn(row, 'fold');
      if (fold && placeFold(fold, card)) removeNode(row);
      else addToolRow(row, card);
      return;
    }
    var body = replyFrame(card);
    var stopped = row.classList.contains('event--result-stopped');
    var assistant = row.classList.contains('event--assistant');
    var streamTurn = card.getAttribute('data-stream-turn');
    var forThis = streamTurn !== null ? streamTurn === row.getAttribute('data-turn')
      : !card.hasAttribute('data-drawn-settled') && !card.hasAttribute('data-turn-unknown');
    if (stopped && forThis) keepDrafts(card);
    if (assistant || endsTurn(row) || stopped) dropDrafts(card);
    if (row.classList.contains('event--picture')) {
      var buttons = row.querySelectorAll('[data-show-picture]');
      for (var i = 0; i < buttons.length; i++) {
        var href = buttons[i].getAttribute('data-show-picture');
        if (pictureKnown(card, href)) continue;
        var pics = card.querySelector('.chat-pictures');
        if (!pics) {
          pics = document.createElement('div');
          pics.className = 'chat-pictures';
          var reply = card.querySelector('.xkr-message--assistant');
          card.insertBefore(pics, reply);
        }
        pics.appendChild(buttons[i]);
      }
    }
    if (assistant) {
      var md = row.querySelector('.event__markdown');
      if (md) {
        var parts = md.querySelectorAll('.event__text-block');
        var pieces = parts.length ? Array.prototype.slice.call(parts) : [md];
        for (var j = 0; j < pieces.length; j++) {
          var block = document.createElement('div');
          block.className = 'chat-reply__text chat-reply__text--live event__markdown';
          while (pieces[j].firstChild) block.appendChild(pieces[j].firstChild);
          body.appendChild(block);
        }
      }
    }
    if (row.classList.contains('event--error') || row.classList.contains('event--result-err')) {
      var last = body.lastElementChild;
      if (last && last.id === 'chat-caret') last = last.previousElementSibling;
      var ol = last && last.tagName === 'OL' ? last : null;
      if (!ol) {
        ol = document.createElement('ol');
        ol.className = 'turn-card__response chat-turn__live event-list event-log--hide-meta';
        body.appendChild(ol);
      }
      ol.appendChild(row);
    }
    var turnNo = machineTurn(row);
    if (!stopped && card.hasAttribute('data-turn-unknown') && turnNo !== null &&
        turnNo > numberOr(card.getAttribute('data-turn-unknown'), 0)) {
      card.setAttribute('data-stream-turn', String(turnNo));
      card.removeAttribute('data-turn-unknown');
    }
    if (stopped) {
      var line = row.querySelector('.chat-reply__stopped');
      if (line && forThis && !card.querySelector('.chat-reply__stopped')) body.appendChild(line);
    }
    if (endsTurn(row) || stopped) {
      if (endsTurn(row)) card.setAttribute('data-settled', '1');
      var actions = drawn(row, 'actions');
      if (actions) {
        placeActions(actions, card);
        removeNode(actions);
      }
      if (row.getAttribute('data-live') === '1') answerNoteDone();
    }
    layOut(card);
    if (isSettled(card)) stillReply(card);
    else caretLast(body);
  }

  // ---- rows that land ------------------------------------------------------

  function land(node) {
    var st = page.mount;
    if (!st || node.nodeType !== 1) return;
    var row = node.tagName === 'LI' ? node : node.querySelector('li');
    if (!row) return;
    var since = sinceNow();
    if (!isNaN(since)) {
      if (since < st.boundary) st.expected = since;
      st.boundary = since;
    }
    var seq = decimal(row.getAttribute('data-seq'));
    if (!isNaN(seq)) {
      if (seq < st.expected) {
        removeNode(node);
        removeNode(row);
        return;
      }
      st.expected = seq + 1;
    }
    var cl = row.classList;
    if (cl.contains('event--prompt_queued')) return queued(row);
    if (cl.contains('event--prompt_delivered') || cl.contains('event--prompt_cancelled')) {
      return delivered(row, cl.contains('event--prompt_cancelled'));
    }
    if (cl.contains('event--user_prompt')) return prompt(row);
    var card = newestCard(turnList());
    if (!card) return;
    card.classList.add('chat-turn--live');
    absorb(row, card);
  }

  // ---- page listeners ------------------------------------------------------

  function onStreamTurn(e) {
    var n = Number(e.detail);
    var list = turnList();
    if (!list || !(n > 0)) return;
    var floor = Math.max(numberOr(list.getAttribute('data-stream-floor'), 0), n - 1);
    list.setAttribute('data-stream-floor', String(floor));
    var unknown = list.querySelectorAll('[data-turn-unknown]');
    for (var i = 0; i < unknown.length; i++) {
      if (numberOr(unknown[i].getAttribute('data-turn-unknown'), 0) < floor) {
        unknown[i].setAttribute('data-turn-unknown', String(floor));
      }
    }
  }

  function onSettled() {
    var all = cards(turnList());
    for (var i = 0; i < all.length; i++) {
      if (!isPending(all[i]) && all[i].classList.contains('chat-turn--live') && !all[i].hasAttribute('data-settled')) {
        settle(all[i]);
      }
    }
  }

  function swipeStart(e) {
    page.swipe = null;
    if (!e.touches || e.touches.length !== 1) return;
    var target = e.target;
    var stack = target.closest && target.closest('.chat-stack');
    if (!stack) return;
    for (var n = target; n && n !== stack; n = n.parentElement) {
      if (n.tagName === 'PRE' || n.tagName === 'TABLE') return;
      var ox = n.style && n.style.overflowX;
      var o = n.style && n.style.overflow;
      if (/auto|scroll/.test(ox || '') || /auto|scroll/.test(o || '')) return;
    }
    page.swipe = { stack: stack, x: e.touches[0].clientX, y: e.touches[0].clientY };
  }

  function swipeEnd(e) {
    var s = page.swipe;
    page.swipe = null;
    if (!s || !e.changedTouches || !e.changedTouches.length) return;
    var dx = e.changedTouches[0].clientX - s.x;
    var dy = e.changedTouches[0].clientY - s.y;
    if (Math.abs(dx) < SWIPE_PX || Math.abs(dx) < SWIPE_RATIO * Math.abs(dy)) return;
    step(s.stack, dx < 0 ? 1 : -1);
  }

  function onKey(e) {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    var active = document.activeElement;
    var stack = active && active.closest && active.closest('.chat-stack');
    if (!stack) return;
    e.preventDefault();
    step(stack, e.key === 'ArrowLeft' ? -1 : 1);
  }

  function onClick(e) {
    var button = e.target.closest && e.target.closest('[data-stack-step]');
    if (!button || button.disabled) return;
    var stack = button.closest('.chat-stack');
    if (!stack) return;
    step(stack, button.getAttribute('data-stack-step') === '-1' ? -1 : 1);
  }

  function onScroll(e) {
    var sc = e.target && e.target.classList && e.target.classList.contains('chat-scroll') ? e.target : null;
    if (!sc) return;
    var slack = slackOf(sc);
    if (!slack) return;
    var h = parseFloat(slack.style.height) || 0;
    var past;
    if (fromEnd(sc)) past = -sc.scrollTop - h;
    else past = sc.scrollTop + sc.clientHeight - (sc.scrollHeight - h);
    if (past < -ROOM_PX || past > ROOM_PX) dropRoom(sc, true);
  }

  // A stream event lets go of the room a step kept: once per animation
  // frame for all the events of that frame, so a burst of events reads the
  // layout once.
  var roomFrame = 0;
  function onSseMessage() {
    if (roomFrame) return;
    var drop = function () {
      roomFrame = 0;
      var scs = document.querySelectorAll('.chat-scroll');
      for (var i = 0; i < scs.length; i++) dropRoom(scs[i], false);
    };
    if (window.requestAnimationFrame) roomFrame = window.requestAnimationFrame(drop);
    else drop();
  }

  // Whether an htmx swap answers the load-older link (htmx names the target
  // as the event's element; the request's own element is the link).
  function isOlder(e) {
    var d = e.detail || {};
    var elt = (d.requestConfig && d.requestConfig.elt) || d.elt;
    return !!(elt && elt.id === 'load-older-btn');
  }

  function onBeforeSwap(e) {
    if (!isOlder(e)) return;
    var target = e.detail.target;
    if (target && target.id === 'chat-turns') page.olderFirst = { first: target.firstChild };
  }

  function onAfterSwap(e) {
    if (!isOlder(e) || !page.olderFirst) return;
    var pending = page.olderFirst;
    page.olderFirst = null;
    var list = turnList();
    if (list) readingOrder(list, pending.first);
  }

  function headFailed(e) {
    var elt = e.detail && e.detail.elt;
    var late = elt && elt.closest ? elt.closest('[data-head-late]') : null;
    if (!late) return;
    var line = late.querySelector('[data-head-late-line]') || (late.hasAttribute('data-head-late-line') ? late : null);
    var xhr = e.detail.xhr;
    var status = xhr && xhr.status ? String(xhr.status) : 'nothing';
    if (line) {
      line.textContent = 'Details could not be loaded. Reload the page to try again.';
      line.title = 'chat?part=head answered ' + status;
    }
  }

  function linkToTurn() {
    var hash = window.location.hash;
    if (!hash || hash.indexOf('#turn-') !== 0) return;
    var el = document.getElementById(decodeURIComponent(hash.slice(1)));
    if (!el) return;
    if (el.scrollIntoView) el.scrollIntoView({ block: 'start', behavior: 'smooth' });
    var before = el.style.outline;
    el.style.outline = '2px solid var(--accent)';
    setTimeout(function () {
      el.style.outline = before;
    }, OUTLINE_MS);
  }

  // ---- following the conversation's end ---------------------------------------

  // The chat opens at its newest turn with the message box in view, and
  // keeps the end in view while the reader is there, whatever lands above
  // or below it: a reply that grows, a row or a turn that lands, the head
  // drawn late or again, a request's card in the head, the request bar by
  // the box. A reader who scrolled up is not moved: what lands above keeps
  // the words they read in place. The element that scrolls is the pane's
  // nearest scrolling ancestor (the detail column), else the page.
  //
  // Only the reader leaves the end, and only by scrolling up. A scroll the
  // layout makes (a browser's scroll anchoring moves the view down by what
  // grew above the words in view, before this script hears of the growth)
  // finds the end further on, and the view goes back to it. While the
  // reader is at the end the scroller's own anchoring is off, so that
  // nothing but the reader moves the view between two follows; once they
  // scrolled up it is on again, and where the browser has none, the words
  // at the top of the view are held in place here.
  var ANCHORS = !!(window.CSS && CSS.supports && CSS.supports('overflow-anchor', 'none'));

  function endScroller(from) {
    for (var n = from && from.parentElement; n; n = n.parentElement) {
      var oy = getComputedStyle(n).overflowY;
      if (oy === 'auto' || oy === 'scroll') return n;
    }
    return document.scrollingElement || document.documentElement;
  }

  function endShown(sc) {
    return sc.scrollHeight - sc.scrollTop - sc.clientHeight <= END_PX;
  }

  function toEnd(sc) {
    sc.scrollTop = sc.scrollHeight;
  }

  function viewTop(sc) {
    return sc === document.scrollingElement || sc === document.documentElement ? 0 : sc.getBoundingClientRect().top;
  }

  // The turn at the top of the view and how far below the view's top it
  // starts (a binary search: the turns stand one under the other).
  function markPlace(f) {
    f.anchor = null;
    if (ANCHORS || f.atEnd) return;
    var list = f.pane.querySelector('#chat-turns');
    var rows = list ? list.children : [];
    var top = viewTop(f.scroller);
    var lo = 0;
    var hi = rows.length - 1;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (rows[mid].getBoundingClientRect().bottom <= top) lo = mid + 1;
      else hi = mid;
    }
    if (rows[lo]) f.anchor = { el: rows[lo], at: rows[lo].getBoundingClientRect().top - top };
  }

  function keepPlace(f) {
    var a = f.anchor;
    if (!a || !a.el.isConnected) return;
    var moved = a.el.getBoundingClientRect().top - viewTop(f.scroller) - a.at;
    if (Math.abs(moved) >= 1) f.scroller.scrollTop += moved;
  }

  function readerAtEnd(f, at) {
    f.atEnd = at;
    f.scroller.style.overflowAnchor = at ? 'none' : '';
    markPlace(f);
  }

  function followEnd(st, pane) {
    var sc = endScroller(pane);
    var f = (st.follow = { scroller: sc, pane: pane, atEnd: true, top: 0, anchor: null, observer: null, children: null });
    var linked = window.location.hash.indexOf('#turn-') === 0;
    if (!linked) toEnd(sc);
    readerAtEnd(f, !linked || endShown(sc));
    f.top = sc.scrollTop;
    if (!window.ResizeObserver) return;
    f.observer = new ResizeObserver(function () {
      if (page.mount !== st || st.follow !== f) return;
      if (f.atEnd && !endShown(sc)) toEnd(sc);
      else if (!f.atEnd) keepPlace(f);
      f.top = sc.scrollTop;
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

  function onEndScroll(e) {
    var st = page.mount;
    var f = st && st.follow;
    if (!f) return;
    var sc = f.scroller;
    var target = e.target === document ? document.scrollingElement || document.documentElement : e.target;
    if (target !== sc) return;
    if (endShown(sc)) readerAtEnd(f, true);
    else if (f.atEnd && sc.scrollTop >= f.top - END_PX) toEnd(sc);
    else readerAtEnd(f, false);
    f.top = sc.scrollTop;
  }

  function unfollow(st) {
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
  function release() {
    var st = page.mount;
    if (!st) return;
    if (st.watcher) st.watcher.disconnect();
    st.watcher = null;
    unfollow(st);
  }

  function listen() {
    page.listening = true;
    document.addEventListener('tessaline:pane-leave', release);
    document.addEventListener('scroll', onEndScroll, true);
    document.addEventListener('tessaline:piece', function (e) {
      piece(e.detail);
    });
    document.addEventListener('tessaline:stream-turn', onStreamTurn);
    document.addEventListener('tessaline:turn-settled', onSettled);
    document.addEventListener('htmx:sseMessage', onSseMessage);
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
})();
