/* Reply notes on the chat page. A person selects words of one of the
   agent's replies (or takes a whole reply) and attaches a short note: the
   words stay marked, the note shows under their paragraph, and a tray above
   the message box lists every note with a Remove button. Notes are kept in
   this browser's local storage per session until the next message is sent;
   the send script then asks `take` for them and they travel ahead of the
   typed message in a plain text form the server reads back:

     Notes on your last reply:

     > the quoted words
     the note

     ---

     the typed message

   A prompt drawn as plain text in that form is dressed as a notes block
   with exactly the same text. Talks to nothing on the server. */
(function () {
  'use strict';

  if (window.morvaneReplyNotes) {
    window.morvaneReplyNotes.mount();
    return;
  }

  var KEY_PREFIX = 'tessaline.reply-notes:';
  var KEEP_MS = 30 * 24 * 3600 * 1000;
  var QUOTE_MAX = 1000;
  var NOTE_MAX = 4000;
  var HEAD = 'Notes on your ';
  var RULE = '---';
  var BLOCKS = 'p,li,h1,h2,h3,h4,h5,h6,td,th,dd,dt,blockquote,pre';
  var AFTER = 'pre,table';
  var NEVER = '.reply-note-inline,[data-reply-note-ui],script,style,.xkr-visually-hidden,button,input,textarea,select';
  var SETTLE_MS = 180;
  var SETTLE_TOUCH_MS = 600;
  var CURRENT_MS = 1600;
  var TOAST_MS = 8000;
  var WIDE_PX = 440;
  // White space as the server's reader counts it (Unicode White_Space).
  var WS = '\\t\\n\\u000b\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
  var WS_RUN = new RegExp('[' + WS + ']+', 'g');
  var LEAD = new RegExp('^[' + WS + ']+');
  var TRAIL = new RegExp('[' + WS + ']+$');

  function trimEnd(s) {
    return s.replace(TRAIL, '');
  }

  function trim(s) {
    return trimEnd(s.replace(LEAD, ''));
  }

  function blank(s) {
    return s.replace(LEAD, '') === '';
  }

  function noWhite(s) {
    return String(s || '').replace(WS_RUN, '');
  }

  function chars(s) {
    return Array.from ? Array.from(s) : s.split('');
  }

  /* White-space runs become one space, the text is trimmed, and a text
     longer than `max` characters is cut, back to its last space when that
     lies past half the maximum, and "…" added. */
  function clip(text, max) {
    var t = trim(String(text || '').replace(WS_RUN, ' '));
    var cs = chars(t);
    if (cs.length <= max) return t;
    var cut = cs.slice(0, max).join('');
    var space = cut.lastIndexOf(' ');
    if (space > max / 2) cut = cut.slice(0, space);
    return cut + '\u2026';
  }

  // ---- the text format -------------------------------------------------------

  function headLine(line) {
    var l = trimEnd(line);
    return chars(l).length >= HEAD.length + 2 && l.indexOf(HEAD) === 0 && l.charAt(l.length - 1) === ':';
  }

  function ruleLine(line) {
    return trimEnd(line) === RULE;
  }

  function lines(text) {
    return text.split('\n').map(function (l) {
      return l.charAt(l.length - 1) === '\r' ? l.slice(0, -1) : l;
    });
  }

  function escapedLine(line) {
    var after = line.replace(/^\\+/, '');
    return after !== line && (after.charAt(0) === '>' || ruleLine(after) || headLine(after));
  }

  function needsEscape(line) {
    var after = line.replace(/^\\+/, '');
    return after.charAt(0) === '>' || ruleLine(after) || headLine(after);
  }

  /* Reads the notes of a text: { groups: [{ head, notes: [{ quote, note }] }],
     message }, or null when the text is not notes. */
  function parse(text) {
    if (typeof text !== 'string') return null;
    var ls = lines(trim(text));
    if (!headLine(ls[0])) return null;
    var groups = [];
    var message = '';
    var i = 0;
    while (i < ls.length) {
      var line = ls[i];
      if (blank(line)) {
        i++;
        continue;
      }
      if (ruleLine(line)) {
        message = trim(ls.slice(i + 1).join('\n'));
        break;
      }
      if (headLine(line)) {
        var head = trimEnd(line);
        groups.push({ head: head.slice(0, -1), notes: [] });
        i++;
        continue;
      }
      if (!groups.length) return null;
      var quotes = [];
      for (; i < ls.length && ls[i].charAt(0) === '>'; i++) {
        var q = ls[i].slice(1);
        if (q.charAt(0) === ' ') q = q.slice(1);
        quotes.push(trimEnd(q));
      }
      if (i === ls.length) return null;
      var own = [];
      for (; i < ls.length && !blank(ls[i]); i++) {
        if (ls[i].charAt(0) === '>' || ruleLine(ls[i])) return null;
        own.push(trimEnd(escapedLine(ls[i]) ? ls[i].slice(1) : ls[i]));
      }
      if (!own.length) return null;
      groups[groups.length - 1].notes.push({
        quote: quotes.filter(function (x) {
          return !blank(x);
        }).join('\n'),
        note: own.join('\n'),
      });
    }
    if (!groups.length) return null;
    for (var g = 0; g < groups.length; g++) if (!groups[g].notes.length) return null;
    return { groups: groups, message: message };
  }

  // The lines of one note as sent (quote lines, then escaped own lines).
  function noteLines(n) {
    var out = [];
    if (n.quote) {
      var qs = lines(n.quote);
      for (var i = 0; i < qs.length; i++) out.push('> ' + qs[i]);
    }
    var own = String(n.note).split(/(?:\r?\n)+/);
    for (var j = 0; j < own.length; j++) {
      var l = trimEnd(own[j]);
      if (!l) continue;
      out.push(needsEscape(l) ? '\\' + l : l);
    }
    return out.join('\n');
  }

  /* Writes the notes as text: grouped by turn and fingerprint, each group
     under its head line, notes after a blank line. */
  function compose(notes) {
    var groups = [];
    var byKey = {};
    for (var i = 0; i < notes.length; i++) {
      var k = notes[i].turn + '\u0000' + notes[i].fp;
      if (!byKey[k]) {
        byKey[k] = { notes: [] };
        groups.push(byKey[k]);
      }
      byKey[k].notes.push(notes[i]);
    }
    var parts = [];
    for (var g = 0; g < groups.length; g++) {
      var first = groups[g].notes[0];
      var head = where(first) === 'L'
        ? 'Notes on your last reply:'
        : 'Notes on your earlier reply that starts \u201c' + (first.opening || 'an earlier message') + '\u201d:';
      var text = head;
      for (var n = 0; n < groups[g].notes.length; n++) text += '\n\n' + noteLines(groups[g].notes[n]);
      parts.push(text);
    }
    return parts.join('\n\n').replace(/\n+$/, '');
  }

  // ---- the page --------------------------------------------------------------

  function channel() {
    var root = document.getElementById('sse-root');
    var c = root ? root.getAttribute('data-channel') : null;
    return c ? c : null;
  }

  function storeKey() {
    var c = channel();
    if (c === null) return null;
    var meta = document.querySelector('meta[name="tessaline-link-base"]');
    var base = (meta ? meta.getAttribute('content') || '' : '').replace(/\/+$/, '');
    return KEY_PREFIX + base + '/sessions/' + encodeURIComponent(c);
  }

  function readNotes(key) {
    if (!key) return [];
    var raw = null;
    try {
      raw = window.localStorage.getItem(key);
    } catch (e) {
      return [];
    }
    if (!raw) return [];
    var value;
    try {
      value = JSON.parse(raw);
    } catch (e2) {
      return [];
    }
    if (!Array.isArray(value)) return [];
    var now = Date.now();
    return value.filter(function (n) {
      return n !== null && typeof n === 'object' && !Array.isArray(n) && typeof n.id === 'string' &&
        typeof n.note === 'string' && typeof n.quote === 'string' && typeof n.at === 'number' && isFinite(n.at) &&
        now - n.at < KEEP_MS;
    });
  }

  function writeNotes(key, list) {
    try {
      if (list.length) window.localStorage.setItem(key, JSON.stringify(list));
      else window.localStorage.removeItem(key);
      return true;
    } catch (e) {
      return false;
    }
  }

  function turnList() {
    return document.getElementById('chat-turns');
  }

  function composer() {
    return document.querySelector('.session-pane .xkr-composer');
  }

  function composerInput() {
    var c = composer();
    return c ? c.querySelector('.xkr-composer__input') : null;
  }

  function touchScreen() {
    return !!(window.matchMedia && window.matchMedia('(pointer: coarse)').matches);
  }

  function reducedMotion() {
    return !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
  }

  function own(el) {
    return !!(el && el.closest && el.closest('[data-reply-note-ui],[data-reply-note]'));
  }

  function replies() {
    var list = turnList();
    if (!list) return [];
    var all = list.querySelectorAll('.turn-card[data-turn] .xkr-message--assistant');
    var out = [];
    for (var i = 0; i < all.length; i++) if (all[i].querySelector('.chat-reply__text')) out.push(all[i]);
    return out;
  }

  function latestReply() {
    var all = replies();
    return all.length ? all[all.length - 1] : null;
  }

  function replyTurn(reply) {
    var card = reply.closest('.turn-card[data-turn]');
    return card ? card.getAttribute('data-turn') : '';
  }

  function replyBody(reply) {
    return reply.querySelector('.xkr-message__body') || reply;
  }

  function isNever(node, root) {
    var el = node.nodeType === 1 ? node : node.parentElement;
    var hit = el ? el.closest(NEVER) : null;
    return !!(hit && (!root || root.contains(hit)));
  }

  function textNodes(root) {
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

  function visibleTextElements(reply) {
    return textElements(reply).filter(function (el) {
      var hidden = el.closest('[hidden]');
      return !hidden || !reply.contains(hidden);
    });
  }

  function visibleText(el) {
    return textNodes(el).map(function (n) {
      return n.data;
    }).join('');
  }

  function fingerprint(reply) {
    var text = visibleTextElements(reply).map(visibleText).join('');
    return chars(noWhite(text)).slice(0, 80).join('');
  }

  /* The reply's characters without white space, each with its text node
     and offset, in document order (every text element, shown or not). */
  function charIndex(reply) {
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

  function occurrences(hay, needle, before) {
    var count = 0;
    if (!needle) return 0;
    for (var at = hay.indexOf(needle); at >= 0 && at < before; at = hay.indexOf(needle, at + 1)) count++;
    return count;
  }

  function nthOccurrence(hay, needle, n) {
    var found = [];
    for (var at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + 1)) {
      found.push(at);
      if (found.length > n) break;
    }
    if (!found.length) return -1;
    return found.length > n ? found[n] : found[0];
  }

  function needleOf(quote) {
    return noWhite(String(quote).replace(/\u2026$/, ''));
  }

  // ---- marks and inline notes -------------------------------------------------

  function markRange(index, start, length, id) {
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

  function inlineNote(n) {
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

  function placeUnder(marks, inline) {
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

  function placeWhole(reply, inline) {
    var els = visibleTextElements(reply);
    if (!els.length) return false;
    els[els.length - 1].appendChild(inline);
    return true;
  }

  function unwrap(mark) {
    var parent = mark.parentNode;
    if (!parent) return;
    while (mark.firstChild) parent.insertBefore(mark.firstChild, mark);
    parent.removeChild(mark);
    parent.normalize();
  }

  function removeDrawn(id) {
    var list = turnList();
    if (!list) return;
    var drawn = list.querySelectorAll('[data-reply-note]');
    for (var i = 0; i < drawn.length; i++) {
      if (drawn[i].getAttribute('data-reply-note') !== id) continue;
      if (drawn[i].tagName === 'MARK') unwrap(drawn[i]);
      else if (drawn[i].parentNode) drawn[i].parentNode.removeChild(drawn[i]);
    }
  }

  function candidates(n) {
    var all = replies();
    var first = [];
    var second = [];
    var third = [];
    for (var i = 0; i < all.length; i++) {
      var sameTurn = replyTurn(all[i]) === n.turn;
      var sameFp = fingerprint(all[i]) === n.fp;
      if (sameTurn && sameFp) first.unshift(all[i]);
      else if (sameFp) second.push(all[i]);
      else if (sameTurn) third.push(all[i]);
    }
    return first.concat(second, third);
  }

  // Draws a stored note; gives the reply it was drawn in, or null.
  function draw(n) {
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
  function where(n) {
    var reply = drawnReply(n.id);
    if (!reply) return 'X';
    return reply === latestReply() ? 'L' : 'E';
  }

  function cssEscape(s) {
    if (window.CSS && CSS.escape) return CSS.escape(s);
    return String(s).replace(/["\\]/g, '\\$&');
  }

  // ---- reconciling -----------------------------------------------------------

  var state = {
    observer: null,
    watched: null,
    frame: 0,
    busy: false,
    box: null,
    offer: null,
    drafts: {},
    pointerDown: false,
    settleTimer: 0,
    currentTimer: 0,
  };

  function askReconcile() {
    if (state.frame) return;
    state.frame = requestAnimationFrame(function () {
      state.frame = 0;
      reconcile();
    });
  }

  function reconcile() {
    if (state.busy) return;
    var key = storeKey();
    var list = turnList();
    if (!key || !list) return;
    state.busy = true;
    try {
      var notes = readNotes(key);
      var ids = {};
      for (var i = 0; i < notes.length; i++) ids[notes[i].id] = true;
      var drawn = list.querySelectorAll('[data-reply-note]');
      for (var d = 0; d < drawn.length; d++) {
        var id = drawn[d].getAttribute('data-reply-note');
        if (ids[id]) continue;
        if (drawn[d].tagName === 'MARK') unwrap(drawn[d]);
        else if (drawn[d].parentNode) drawn[d].parentNode.removeChild(drawn[d]);
      }
      var moved = false;
      for (var j = 0; j < notes.length; j++) {
        var n = notes[j];
        var sel = '[data-reply-note="' + cssEscape(n.id) + '"]';
        var inlines = list.querySelectorAll('.reply-note-inline' + sel).length;
        var marks = list.querySelectorAll('mark.reply-note-mark' + sel).length;
        if (inlines === 1 && (!n.quote || marks >= 1)) continue;
        removeDrawn(n.id);
        var reply = draw(n);
        if (reply && replyTurn(reply) !== n.turn) {
          n.turn = replyTurn(reply);
          moved = true;
        }
      }
      addButtons();
      if (moved) writeNotes(key, notes);
      drawTray(notes);
      dressPrompts();
    } finally {
      state.busy = false;
      if (state.observer) state.observer.takeRecords();
    }
  }

  function addButtons() {
    var all = replies();
    for (var i = 0; i < all.length; i++) {
      var wrap = all[i].querySelector('.xkr-message__body-wrap');
      if (!wrap) continue;
      var row = null;
      for (var c = wrap.firstElementChild; c; c = c.nextElementSibling) {
        if (c.classList.contains('xkr-message__actions')) row = c;
      }
      if (!row || row.querySelector('.reply-note-add')) continue;
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'xkr-message__action reply-note-add';
      b.setAttribute('data-reply-note-ui', '');
      b.setAttribute('aria-label', 'Add a note on this reply, or on the words selected in it');
      b.textContent = 'add note';
      var copyControl = null;
      for (var k = row.firstElementChild; k; k = k.nextElementSibling) {
        if (k.classList.contains('bubble-copy')) copyControl = k;
      }
      row.insertBefore(b, copyControl ? copyControl.nextSibling : row.firstChild);
    }
  }

  function watch() {
    var list = turnList();
    if (state.observer) state.observer.disconnect();
    state.watched = list;
    if (!list) return;
    state.observer = new MutationObserver(function (records) {
      for (var i = 0; i < records.length; i++) {
        if (!ownRecord(records[i])) {
          askReconcile();
          return;
        }
      }
    });
    state.observer.observe(list, { childList: true, subtree: true, characterData: true });
  }

  function ownRecord(r) {
    var target = r.target.nodeType === 1 ? r.target : r.target.parentElement;
    if (own(target)) return true;
    if (r.type !== 'childList') return false;
    var nodes = Array.prototype.slice.call(r.addedNodes).concat(Array.prototype.slice.call(r.removedNodes));
    if (!nodes.length) return false;
    for (var i = 0; i < nodes.length; i++) {
      var n = nodes[i];
      if (n.nodeType === 1 && (n.hasAttribute('data-reply-note') || n.hasAttribute('data-reply-note-ui'))) continue;
      return false;
    }
    return true;
  }

  // ---- the tray --------------------------------------------------------------

  function signature(notes) {
    var sig = '';
    for (var i = 0; i < notes.length; i++) sig += notes[i].id + where(notes[i]) + ';';
    return sig;
  }

  function liveRegion() {
    var c = composer();
    if (!c) return null;
    var said = document.getElementById('reply-notes-said');
    if (said) return said;
    said = document.createElement('span');
    said.id = 'reply-notes-said';
    said.className = 'xkr-visually-hidden';
    said.setAttribute('role', 'status');
    said.setAttribute('data-reply-note-ui', '');
    c.appendChild(said);
    return said;
  }

  function announce(text) {
    var said = liveRegion();
    if (said) said.textContent = text;
  }

  function drawTray(notes) {
    var trays = document.querySelectorAll('.reply-notes-tray');
    var c = composer();
    var keep = null;
    for (var i = 0; i < trays.length; i++) {
      if (!keep && c && trays[i].parentNode === c) keep = trays[i];
      else trays[i].parentNode.removeChild(trays[i]);
    }
    if (!notes.length || !c) {
      if (keep) keep.parentNode.removeChild(keep);
      return;
    }
    var sig = signature(notes);
    if (keep && keep.getAttribute('data-sig') === sig) return;
    var tray = document.createElement('section');
    tray.className = 'reply-notes-tray';
    tray.setAttribute('data-reply-note-ui', '');
    tray.setAttribute('aria-label', 'Notes sent with your next message');
    tray.setAttribute('data-sig', sig);
    var groups = {};
    var groupCount = 0;
    for (var g = 0; g < notes.length; g++) {
      var k = notes[g].turn + '\u0000' + notes[g].fp;
      if (!groups[k]) {
        groups[k] = true;
        groupCount++;
      }
    }
    var head = document.createElement('p');
    head.className = 'reply-notes-tray__head';
    head.textContent = groupCount > 1 ? 'Notes on the replies' : 'Notes on the reply';
    tray.appendChild(head);
    var ul = document.createElement('ul');
    ul.className = 'reply-notes-tray__list';
    for (var j = 0; j < notes.length; j++) ul.appendChild(trayItem(notes[j]));
    tray.appendChild(ul);
    var hint = document.createElement('p');
    hint.className = 'reply-notes-tray__hint';
    hint.textContent = 'They go first, above your message, when you press Send.';
    tray.appendChild(hint);
    if (keep) c.replaceChild(tray, keep);
    else c.insertBefore(tray, c.firstChild);
  }

  function trayItem(n) {
    var w = where(n);
    var li = document.createElement('li');
    li.className = 'reply-notes-tray__item';
    li.setAttribute('data-reply-note-item', n.id);
    var go = document.createElement('button');
    go.type = 'button';
    go.className = 'reply-notes-tray__go';
    go.setAttribute('data-reply-note-go', n.id);
    if (w === 'X') go.setAttribute('aria-disabled', 'true');
    var quote = document.createElement('span');
    quote.className = 'reply-notes-tray__quote';
    quote.textContent = n.quote ? '\u201c' + clip(n.quote, 160) + '\u201d' : 'On the whole reply';
    go.appendChild(quote);
    if (w !== 'L') {
      var at = document.createElement('span');
      at.className = 'reply-notes-tray__where';
      at.textContent = w === 'E' ? 'On an earlier reply' : 'On an earlier reply, not shown on this page';
      go.appendChild(at);
    }
    var note = document.createElement('span');
    note.className = 'reply-notes-tray__note';
    note.textContent = n.note;
    go.appendChild(note);
    var remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'reply-notes-tray__remove';
    remove.setAttribute('data-reply-note-remove', n.id);
    remove.setAttribute('aria-label', n.quote
      ? 'Remove the note on \u201c' + clip(n.quote, 60) + '\u201d'
      : 'Remove the note on the whole reply');
    remove.textContent = 'Remove';
    li.appendChild(go);
    li.appendChild(remove);
    return li;
  }

  // ---- dressing plain prompts ------------------------------------------------

  function lineSpan(kind, text) {
    var s = document.createElement('span');
    s.className = 'sent-notes__line sent-notes__line--' + kind;
    if (text) s.appendChild(document.createTextNode(text));
    return s;
  }

  function markerSpan(text) {
    var s = document.createElement('span');
    s.className = 'sent-notes__marker';
    s.textContent = text;
    return s;
  }

  function dress(el) {
    var text = el.textContent;
    var lead = (LEAD.exec(text) || [''])[0];
    var rest = text.slice(lead.length);
    var ls = rest.split('\n');
    var block = document.createElement('span');
    block.className = 'sent-notes sent-notes--plain';
    var message = null;
    var quoteRun = [];
    function endRun() {
      if (quoteRun.length) {
        quoteRun[0].classList.add('is-first');
        quoteRun[quoteRun.length - 1].classList.add('is-last');
      }
      quoteRun = [];
    }
    var inNote = false;
    for (var i = 0; i < ls.length; i++) {
      var line = ls[i];
      var br = i < ls.length - 1 ? '\n' : '';
      var bare = line.charAt(line.length - 1) === '\r' ? line.slice(0, -1) : line;
      var span;
      if (blank(bare)) {
        endRun();
        inNote = false;
        span = lineSpan('blank', line + br);
      } else if (!inNote && ruleLine(bare)) {
        endRun();
        span = lineSpan('rule', line + br);
        block.appendChild(span);
        message = ls.slice(i + 1).join('\n');
        break;
      } else if (!inNote && headLine(bare)) {
        endRun();
        span = lineSpan('head');
        var colon = line.lastIndexOf(':');
        span.appendChild(document.createTextNode(line.slice(0, colon)));
        var c = document.createElement('span');
        c.className = 'sent-notes__colon';
        c.textContent = line.slice(colon) + br;
        span.appendChild(c);
      } else if (bare.charAt(0) === '>' && !inNote) {
        span = lineSpan('quote');
        var markLen = /^>[\s]/.test(line) ? 2 : 1;
        span.appendChild(markerSpan(line.slice(0, markLen)));
        span.appendChild(document.createTextNode(line.slice(markLen) + br));
        quoteRun.push(span);
      } else {
        endRun();
        inNote = true;
        span = lineSpan('note');
        if (escapedLine(bare)) {
          span.appendChild(markerSpan('\\'));
          span.appendChild(document.createTextNode(line.slice(1) + br));
        } else {
          span.appendChild(document.createTextNode(line + br));
        }
      }
      block.appendChild(span);
    }
    endRun();
    while (el.firstChild) el.removeChild(el.firstChild);
    if (lead) el.appendChild(document.createTextNode(lead));
    el.appendChild(block);
    if (message !== null) {
      var mLead = (LEAD.exec(message) || [''])[0];
      if (mLead) block.appendChild(document.createTextNode(mLead));
      var body = message.slice(mLead.length);
      if (body) {
        var m = document.createElement('span');
        m.className = 'sent-notes__message';
        m.textContent = body;
        el.appendChild(m);
      }
    }
    el.classList.add('chat-prompt__text--notes');
  }

  function dressPrompts() {
    var all = document.querySelectorAll('span.chat-prompt__text, .chat-pending .xkr-message__body');
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      if (el.hasAttribute('data-reply-notes-read')) continue;
      el.setAttribute('data-reply-notes-read', '');
      if (el.firstElementChild) continue;
      if (parse(el.textContent)) dress(el);
    }
  }

  // ---- selections ------------------------------------------------------------

  function blockOf(node, root) {
    var el = node.nodeType === 1 ? node : node.parentElement;
    var b = el ? el.closest(BLOCKS) : null;
    if (b && root.contains(b)) return b;
    return el ? el.closest('.chat-reply__text') || root : root;
  }

  /* The selection as a note's target: { reply, quote, start (characters
     without white space before it), textEl }, or null when it does not
     count. */
  function readSelection() {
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
    var quote = parts.join('').split('\n').map(function (l) {
      return trim(l.replace(/[ \t\u00a0]+/g, ' '));
    }).filter(function (l) {
      return l !== '';
    }).join('\n');
    if (!quote) return null;
    var qs = chars(quote);
    if (qs.length > QUOTE_MAX) {
      var cut = qs.slice(0, QUOTE_MAX).join('');
      cut = cut.replace(/\S+$/, '');
      quote = trimEnd(cut) + '\u2026';
    }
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

  // ---- the offer and the box ---------------------------------------------------

  function hostOf(reply) {
    return reply.querySelector('.xkr-message__body-wrap') || reply;
  }

  function position(pop, host, range, actions) {
    pop.style.position = 'absolute';
    var hr = host.getBoundingClientRect();
    var top;
    var left = 0;
    if (range) {
      var rects = range.getClientRects();
      var r = rects.length ? rects[rects.length - 1] : range.getBoundingClientRect();
      top = r.bottom - hr.top + (touchScreen() ? 14 : 6);
      left = r.right - hr.left;
    } else if (actions) {
      var ar = actions.getBoundingClientRect();
      top = ar.bottom - hr.top + 4;
      left = ar.left - hr.left;
    } else {
      top = hr.height + 4;
    }
    var width = pop.offsetWidth;
    left = Math.max(0, Math.min(left, hr.width - width));
    pop.style.top = Math.round(top) + 'px';
    pop.style.left = Math.round(left) + 'px';
  }

  function closeOffer() {
    if (!state.offer) return;
    var o = state.offer;
    state.offer = null;
    if (o.el.parentNode) o.el.parentNode.removeChild(o.el);
    releaseHost(o.host);
  }

  function releaseHost(host) {
    if (host && !host.querySelector('.reply-note-pop')) host.classList.remove('reply-note-host');
  }

  function showOffer(target) {
    closeOffer();
    var host = hostOf(target.reply);
    var el = document.createElement('div');
    el.className = 'reply-note-pop reply-note-pop--offer';
    el.setAttribute('data-reply-note-ui', '');
    var b = document.createElement('button');
    b.type = 'button';
    b.className = 'btn reply-note-pop__offer';
    b.setAttribute('data-reply-note-open', '');
    b.textContent = 'Add note';
    el.appendChild(b);
    host.classList.add('reply-note-host');
    host.appendChild(el);
    var sel = window.getSelection();
    position(el, host, sel.rangeCount ? sel.getRangeAt(0) : null, null);
    state.offer = { el: el, host: host, target: target };
  }

  function draftKey(target) {
    return storeKey() + '\u0000' + replyTurn(target.reply) + '\u0000' + (target.quote || '');
  }

  function closeBox(forget, focusBack) {
    var box = state.box;
    if (!box) return;
    state.box = null;
    var k = draftKey(box.target);
    if (forget) delete state.drafts[k];
    else state.drafts[k] = box.area.value;
    if (box.el.parentNode) box.el.parentNode.removeChild(box.el);
    releaseHost(box.host);
    if (focusBack && box.returnTo && box.returnTo.isConnected) box.returnTo.focus();
  }

  function openBox(target, fromOffer, returnTo) {
    closeOffer();
    closeBox(false, false);
    var reply = target.reply;
    var host = hostOf(reply);
    var el = document.createElement('div');
    el.className = 'reply-note-pop reply-note-pop--box';
    if (reply.getBoundingClientRect().width < WIDE_PX) el.classList.add('reply-note-pop--wide');
    el.setAttribute('data-reply-note-ui', '');
    el.setAttribute('role', 'dialog');
    el.setAttribute('aria-label', target.quote ? 'Note on the selected words' : 'Note on this reply');
    var on = document.createElement('p');
    on.className = 'reply-note-pop__on';
    on.textContent = target.quote ? 'Note on \u201c' + clip(target.quote, 70) + '\u201d' : 'Note on this reply';
    var area = document.createElement('textarea');
    area.className = 'reply-note-pop__text';
    area.rows = 2;
    area.maxLength = NOTE_MAX;
    area.setAttribute('aria-label', 'Your note');
    area.placeholder = 'Your note';
    var row = document.createElement('div');
    row.className = 'reply-note-pop__row';
    var cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'btn quiet';
    cancel.setAttribute('data-reply-note-cancel', '');
    cancel.textContent = 'Cancel';
    var save = document.createElement('button');
    save.type = 'button';
    save.className = 'btn';
    save.setAttribute('data-reply-note-save', '');
    save.textContent = 'Add note';
    row.appendChild(cancel);
    row.appendChild(save);
    el.appendChild(on);
    el.appendChild(area);
    el.appendChild(row);
    host.classList.add('reply-note-host');
    host.appendChild(el);
    var sel = window.getSelection();
    var range = target.quote && sel && sel.rangeCount ? sel.getRangeAt(0) : null;
    var actions = null;
    for (var c = host.firstElementChild; c; c = c.nextElementSibling) {
      if (c.classList.contains('xkr-message__actions')) actions = c;
    }
    position(el, host, range, actions);
    state.box = { el: el, host: host, area: area, target: target, fromOffer: fromOffer, returnTo: returnTo };
    var kept = state.drafts[draftKey(target)];
    if (kept) area.value = kept;
    if (el.scrollIntoView) el.scrollIntoView({ block: touchScreen() ? 'center' : 'nearest' });
    area.focus();
  }

  function noteId() {
    var rand = '';
    for (var i = 0; i < 5; i++) rand += Math.floor(Math.random() * 36).toString(36);
    return 'n' + Date.now().toString(36) + rand;
  }

  function saveBox() {
    var box = state.box;
    if (!box) return;
    var text = trim(box.area.value);
    if (!text) {
      box.area.focus();
      return;
    }
    var key = storeKey();
    var target = box.target;
    var reply = target.reply;
    var notes = readNotes(key);
    var openingEl = target.quote ? target.textEl : visibleTextElements(reply).pop();
    var occ = 0;
    if (target.quote) occ = occurrences(target.index.text, needleOf(target.quote), target.start);
    var n = {
      id: noteId(),
      turn: replyTurn(reply),
      fp: fingerprint(reply),
      quote: target.quote || '',
      occ: occ,
      note: chars(text).slice(0, NOTE_MAX).join(''),
      opening: openingEl ? clip(visibleText(openingEl), 60) : '',
      at: Date.now(),
    };
    notes.push(n);
    if (!writeNotes(key, notes)) {
      toast('Your note could not be kept in this browser, so it was not added. Copy it, then try again.',
        'reply_notes_store; cause: localStorage refused the write (full, or blocked for this site); fix: free browser storage for this site or allow it, then add the note again');
      return;
    }
    state.busy = true;
    try {
      if (n.quote) {
        var index = charIndex(reply);
        var needle = needleOf(n.quote);
        var at = nthOccurrence(index.text, needle, occ);
        if (at >= 0) placeUnder(markRange(index, at, needle.length, n.id), inlineNote(n));
      } else {
        placeWhole(reply, inlineNote(n));
      }
    } finally {
      state.busy = false;
    }
    var sel = window.getSelection();
    if (sel) sel.removeAllRanges();
    announce('Note added. It goes with your next message.');
    var fromOffer = box.fromOffer;
    closeBox(true, !fromOffer);
    reconcile();
    if (fromOffer && !touchScreen()) {
      var input = composerInput();
      if (input) input.focus();
    }
  }

  function removeNote(id) {
    var key = storeKey();
    var notes = readNotes(key);
    var at = -1;
    for (var i = 0; i < notes.length; i++) if (notes[i].id === id) at = i;
    if (at < 0) return;
    var next = notes[at + 1] ? notes[at + 1].id : null;
    notes.splice(at, 1);
    if (!writeNotes(key, notes)) {
      toast('That note could not be removed in this browser. Reload the page and try again.',
        'reply_notes_store; cause: localStorage refused the write; fix: allow storage for this site, reload, remove the note again');
      return;
    }
    state.busy = true;
    try {
      removeDrawn(id);
    } finally {
      state.busy = false;
    }
    reconcile();
    announce('Note removed.');
    var focus = next ? document.querySelector('[data-reply-note-remove="' + cssEscape(next) + '"]') : null;
    if (!focus) {
      var buttons = document.querySelectorAll('[data-reply-note-remove]');
      focus = buttons.length ? buttons[buttons.length - 1] : null;
    }
    if (!focus) focus = composerInput();
    if (focus) focus.focus();
  }

  function toast(human, agent) {
    var viewport = document.getElementById('xkr-toast-viewport');
    if (!viewport) return;
    var t = document.createElement('div');
    t.className = 'xkr-toast xkr-toast--danger';
    t.setAttribute('role', 'alert');
    var title = document.createElement('div');
    title.className = 'xkr-toast__title';
    title.textContent = human;
    var details = document.createElement('details');
    var summary = document.createElement('summary');
    summary.textContent = 'Details';
    var p = document.createElement('p');
    p.className = 'err-body';
    p.textContent = agent;
    details.appendChild(summary);
    details.appendChild(p);
    t.appendChild(title);
    t.appendChild(details);
    viewport.appendChild(t);
    setTimeout(function () {
      var hovered = false;
      try {
        hovered = t.matches(':hover');
      } catch (e) {}
      if (hovered || t.contains(document.activeElement)) return;
      if (t.parentNode) t.parentNode.removeChild(t);
    }, TOAST_MS);
  }

  function current(id, fromPage) {
    var list = turnList();
    var marked = document.querySelectorAll('.is-current[data-reply-note]');
    for (var i = 0; i < marked.length; i++) marked[i].classList.remove('is-current');
    var els = list ? list.querySelectorAll('[data-reply-note="' + cssEscape(id) + '"]') : [];
    for (var j = 0; j < els.length; j++) els[j].classList.add('is-current');
    if (els.length && els[0].scrollIntoView) {
      els[0].scrollIntoView({ block: 'center', behavior: reducedMotion() ? 'auto' : 'smooth' });
    }
    if (fromPage) {
      var item = document.querySelector('[data-reply-note-item="' + cssEscape(id) + '"]');
      if (item) {
        item.classList.add('is-current');
        if (item.scrollIntoView) item.scrollIntoView({ block: 'nearest' });
        clearTimeout(state.currentTimer);
        state.currentTimer = setTimeout(function () {
          item.classList.remove('is-current');
        }, CURRENT_MS);
      }
    }
  }

  // ---- page events -----------------------------------------------------------

  function settleSelection() {
    clearTimeout(state.settleTimer);
    state.settleTimer = setTimeout(function () {
      if (state.pointerDown || state.box) return;
      var target = readSelection();
      if (target) {
        target.reply.__replyNoteLast = target;
        showOffer(target);
      } else if (state.offer && !state.offer.el.contains(document.activeElement)) {
        closeOffer();
      }
    }, touchScreen() ? SETTLE_TOUCH_MS : SETTLE_MS);
  }

  function onClick(e) {
    var t = e.target;
    if (!t.closest) return;
    if (t.closest('[data-reply-note-open]') && state.offer) {
      openBox(state.offer.target, true, null);
      return;
    }
    var add = t.closest('.reply-note-add');
    if (add) {
      var reply = add.closest('.xkr-message--assistant');
      var sel = readSelection();
      var target = sel && sel.reply === reply ? sel : reply.__replyNoteLast || { reply: reply, quote: '' };
      if (target.reply !== reply || !reply.isConnected) target = { reply: reply, quote: '' };
      openBox(target, false, add);
      return;
    }
    if (t.closest('[data-reply-note-cancel]')) {
      closeBox(true, true);
      return;
    }
    if (t.closest('[data-reply-note-save]')) {
      saveBox();
      return;
    }
    var remove = t.closest('[data-reply-note-remove]');
    if (remove) {
      removeNote(remove.getAttribute('data-reply-note-remove'));
      return;
    }
    var go = t.closest('[data-reply-note-go]');
    if (go) {
      current(go.getAttribute('data-reply-note-go'), false);
      return;
    }
    var drawn = t.closest('mark.reply-note-mark, .reply-note-inline');
    if (drawn) {
      current(drawn.getAttribute('data-reply-note'), true);
      return;
    }
    if (state.offer && !state.offer.el.contains(t)) {
      var s = window.getSelection();
      if (!s || s.isCollapsed) closeOffer();
    }
  }

  function onKey(e) {
    if (!state.box || !state.box.el.contains(e.target)) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeBox(true, true);
    } else if (e.key === 'Enter' && !e.shiftKey && e.target === state.box.area && !e.isComposing) {
      e.preventDefault();
      saveBox();
    }
  }

  function onPointerDown(e) {
    var t = e.target;
    if (t.closest && (t.closest('.reply-note-add') || t.closest('.reply-note-pop--offer'))) {
      // Keeps the selection the note is about.
      e.preventDefault();
      return;
    }
    if (!own(t)) state.pointerDown = true;
  }

  function onPointerUp() {
    if (state.pointerDown) {
      state.pointerDown = false;
      settleSelection();
    }
  }

  function onStorage(e) {
    if (e.key === null || e.key === storeKey()) reconcile();
  }

  // ---- interface -------------------------------------------------------------

  function mount() {
    closeBox(false, false);
    closeOffer();
    var strays = document.querySelectorAll('.reply-note-pop');
    for (var i = 0; i < strays.length; i++) strays[i].parentNode.removeChild(strays[i]);
    if (!storeKey()) return;
    watch();
    reconcile();
  }

  function take(typed) {
    var text = typeof typed === 'string' ? typed : '';
    if (/^\s*\//.test(text)) return undefined;
    var key = storeKey();
    var notes = readNotes(key);
    if (!notes.length) return undefined;
    var trimmed = trim(text);
    if (trimmed && parse(trimmed)) {
      var carried = notes.filter(function (n) {
        return trimmed.indexOf(noteLines(n)) >= 0;
      });
      return { key: key, ids: carried.map(function (n) { return n.id; }), message: trimmed };
    }
    var message = compose(notes);
    if (trimmed) message += '\n\n' + RULE + '\n\n' + trimmed;
    return { key: key, ids: notes.map(function (n) { return n.id; }), message: message };
  }

  function sent(taken) {
    if (!taken || typeof taken.key !== 'string' || !taken.ids) return;
    var gone = {};
    for (var i = 0; i < taken.ids.length; i++) gone[taken.ids[i]] = true;
    var notes = readNotes(taken.key).filter(function (n) {
      return !gone[n.id];
    });
    writeNotes(taken.key, notes);
    if (taken.key === storeKey()) reconcile();
  }

  window.morvaneReplyNotes = {
    version: 1,
    mount: mount,
    take: take,
    sent: sent,
    parse: parse,
    compose: compose,
  };

  document.addEventListener('click', onClick);
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('pointerdown', onPointerDown, true);
  document.addEventListener('mousedown', function (e) {
    var t = e.target;
    if (t.closest && (t.closest('.reply-note-add') || t.closest('.reply-note-pop--offer'))) e.preventDefault();
  }, true);
  document.addEventListener('pointerup', onPointerUp, true);
  document.addEventListener('pointercancel', onPointerUp, true);
  document.addEventListener('selectionchange', settleSelection);
  window.addEventListener('storage', onStorage);
  document.addEventListener('tessaline:pane-enter', mount);
  document.addEventListener('tessaline:pane-leave', function () {
    closeBox(false, false);
    closeOffer();
    // The turn list going out is let go with its observer.
    if (state.observer) state.observer.disconnect();
    state.observer = null;
    state.watched = null;
  });
  mount();
})();
