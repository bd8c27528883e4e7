/* The copy control under every message bubble of the chat page: "copy"
   puts the message's words on the clipboard as they were written; the
   chevron opens a menu with the three ranges (this message, from the start
   to here, from here to the end), read from the session's copy route. The
   result is told to the person (the button, a toast on failure) and to
   screen readers. Bubbles the live stream adds get the same control.

   Plain script of the oldest common dialect: functions and var, no modules.
   Runs once per document. */
(function () {
  'use strict';

  if (window.morvaneBubbleCopy) return;

  var DONE_MS = 1600;
  var TOAST_MS = 8000;
  var SAY_MS = 30;
  var MENU_ID = 'bubble-copy-menu';
  var PHONE = '(max-width: 767px), (pointer: coarse) and (max-height: 500px)';
  var LABELS = {
    one: 'Copy this message',
    before: 'Copy from the start to here',
    after: 'Copy from here to the end'
  };
  var SAID = {
    one: 'Copied this message',
    before: 'Copied the conversation from the start to here',
    after: 'Copied the conversation from here to the end'
  };
  var RANGES = ['one', 'before', 'after'];

  var menu = null;
  var owner = null;
  var live = null;
  // The turn list on screen and the observer that dresses its new rows:
  // one at a time, so that a list swapped out of the pane is let go with
  // everything it held.
  var watched = null;
  var watcher = null;
  var dressAsked = false;

  function failure(human, agent) {
    return { human: human, agent: agent };
  }

  function closest(el, selector) {
    while (el && el.nodeType === 1) {
      if (matches(el, selector)) return el;
      el = el.parentNode;
    }
    return null;
  }

  function matches(el, selector) {
    var fn = el.matches || el.webkitMatchesSelector || el.msMatchesSelector;
    return fn ? fn.call(el, selector) : false;
  }

  function linkBase() {
    var meta = document.querySelector('meta[name="tessaline-link-base"]');
    var base = meta ? meta.getAttribute('content') || '' : '';
    return base.replace(/\/+$/, '');
  }

  function channel() {
    var root = document.getElementById('sse-root');
    var c = root ? root.getAttribute('data-channel') : null;
    return c ? c : null;
  }

  function copyAddress(turn, part, range, asHtml) {
    var c = channel();
    if (c === null) return null;
    return linkBase() + '/sessions/' + encodeURIComponent(c) + '/copy?turn=' + encodeURIComponent(turn) +
      '&part=' + encodeURIComponent(part) + '&range=' + range + (asHtml ? '&as=html' : '');
  }

  function noWhite(text) {
    return String(text || '').replace(/\s+/g, '');
  }

  // ---- fetching ------------------------------------------------------------

  function request(address, done) {
    var answered = false;
    function finish(error, text, type) {
      if (answered) return;
      answered = true;
      done(error, text, type);
    }
    if (window.fetch) {
      window.fetch(address, { credentials: 'same-origin', cache: 'no-store' }).then(function (r) {
        var type = r.headers.get('content-type') || '';
        return r.text().then(function (body) {
          if (r.ok) finish(null, body, type);
          else finish(refusal(r.status, type, body));
        });
      }, function () {
        finish(failure('The copy could not reach the machine.',
          'copy_fetch_failed; cause: the request did not complete; fix: check the connection and try again'));
      });
      return;
    }
    var xhr = new XMLHttpRequest();
    xhr.open('GET', address, true);
    xhr.withCredentials = true;
    xhr.setRequestHeader('Cache-Control', 'no-store');
    xhr.onload = function () {
      var type = xhr.getResponseHeader('content-type') || '';
      if (xhr.status >= 200 && xhr.status < 300) finish(null, xhr.responseText, type);
      else finish(refusal(xhr.status, type, xhr.responseText));
    };
    xhr.onerror = xhr.onabort = xhr.ontimeout = function () {
      finish(failure('The copy could not reach the machine.',
        'copy_fetch_failed; cause: the request did not complete; fix: check the connection and try again'));
    };
    xhr.send();
  }

  /* A failed answer: the copy route's own plain-text failure (the human
     line, a blank line, the agent line), or a page drawn in front of it. */
  function refusal(status, type, body) {
    if (type.toLowerCase().indexOf('text/plain') === 0) {
      var pieces = String(body).split(/\r?\n[ \t]*\r?\n/);
      var human = pieces.shift();
      var agent = pieces.length ? pieces.join('\n\n') : 'HTTP ' + status;
      return failure(human, agent);
    }
    var doc = null;
    try {
      doc = new DOMParser().parseFromString(String(body), 'text/html');
    } catch (e) {}
    var line = doc ? doc.querySelector('.st-line, .composer-error__why, .xkr-toast__title, h1') : null;
    var detail = doc ? doc.querySelector('.err-body') : null;
    var humanLine = line ? (line.textContent || '').replace(/^\s+|\s+$/g, '') : '';
    return failure(humanLine || 'The machine did not answer.',
      (detail ? (detail.textContent || '').replace(/^\s+|\s+$/g, '') + '; ' : '') + 'HTTP ' + status);
  }

  // ---- the words of a copy ---------------------------------------------------

  function words(control, range, done) {
    if (control.hasAttribute('data-copy-live')) {
      var card = closest(control, '.turn-card');
      sessionTurn(card, function (turn) {
        if (turn === null || control.hasAttribute('data-copy-live')) {
          done(failure('This message is still being written to the conversation.',
            'copy_turn_unresolved; cause: a turn the live stream added did not match a transcript turn by its words; fix: wait for the turn to finish, or reload the page'));
          return;
        }
        words(control, range, done);
      });
      return;
    }
    var part = control.getAttribute('data-copy-part') || 'reply';
    if (range === 'one' && control.hasAttribute('data-copy-text')) {
      done(null, control.getAttribute('data-copy-text'));
      return;
    }
    var address = copyAddress(control.getAttribute('data-copy-at'), part, range, false);
    if (address === null) {
      done(failure('This page does not know which session it shows.',
        'copy_no_session; cause: #sse-root has no data-channel; fix: reload the page'));
      return;
    }
    request(address, function (error, text) {
      if (error) done(error);
      else done(null, text);
    });
  }

  // ---- the clipboard -------------------------------------------------------

  function textAreaCopy(text) {
    var area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.left = '-9999px';
    area.style.top = '0';
    document.body.appendChild(area);
    var ok = false;
    var focused = document.activeElement;
    try {
      area.select();
      area.setSelectionRange(0, text.length);
      ok = document.execCommand('copy');
    } catch (e) {
      ok = false;
    }
    document.body.removeChild(area);
    if (focused && focused.focus) {
      try {
        focused.focus();
      } catch (e2) {}
    }
    return ok;
  }

  function lastResort(text, hadClipboard, done) {
    if (textAreaCopy(text)) {
      done(null);
      return;
    }
    if (hadClipboard) {
      done(failure('This browser did not let the page use the clipboard.',
        'copy_clipboard_refused; cause: navigator.clipboard.writeText rejected and execCommand(copy) failed; fix: allow clipboard access for this site, or select the text and copy it'));
    } else {
      done(failure('This browser has no clipboard the page can use.',
        'copy_no_clipboard; cause: no navigator.clipboard and execCommand(copy) failed; fix: select the text and copy it'));
    }
  }

  function textWrite(text, done) {
    var clip = navigator.clipboard;
    if (clip && clip.writeText) {
      var p;
      try {
        p = clip.writeText(text);
      } catch (e) {
        lastResort(text, true, done);
        return;
      }
      p.then(function () {
        done(null);
      }, function () {
        lastResort(text, true, done);
      });
      return;
    }
    lastResort(text, !!clip, done);
  }

  /* Starts the clipboard write now, inside the click, with the words still
     on their way (`pending` calls back once with (error, text)). */
  function clipboardWrite(pending, done) {
    var settled = null;
    var waiters = [];
    pending(function (error, text) {
      settled = { error: error, text: text };
      for (var i = 0; i < waiters.length; i++) waiters[i](settled);
      waiters = [];
    });
    function arrived(fn) {
      if (settled) fn(settled);
      else waiters.push(fn);
    }
    function afterWords(fn) {
      arrived(function (s) {
        if (s.error) done(s.error);
        else fn(s.text);
      });
    }
    var clip = navigator.clipboard;
    if (window.ClipboardItem && clip && clip.write) {
      var item = null;
      try {
        var blob = new Promise(function (resolve, reject) {
          arrived(function (s) {
            if (s.error) reject(new Error('no words'));
            else resolve(new Blob([s.text], { type: 'text/plain' }));
          });
        });
        item = new window.ClipboardItem({ 'text/plain': blob });
      } catch (e) {
        item = null;
      }
      if (item) {
        var written;
        try {
          written = clip.write([item]);
        } catch (e3) {
          written = null;
        }
        if (written) {
          written.then(function () {
            afterWords(function () {
              done(null);
            });
          }, function () {
            afterWords(function (text) {
              textWrite(text, done);
            });
          });
          return;
        }
      }
    }
    afterWords(function (text) {
      textWrite(text, done);
    });
  }

  // ---- telling the result ----------------------------------------------------

  function say(text) {
    if (!live) {
      live = document.createElement('div');
      live.className = 'xkr-visually-hidden';
      live.setAttribute('aria-live', 'polite');
      document.body.appendChild(live);
    }
    live.textContent = '';
    setTimeout(function () {
      live.textContent = text;
    }, SAY_MS);
  }

  function toast(error) {
    var viewport = document.getElementById('xkr-toast-viewport');
    if (!viewport) return;
    var t = document.createElement('div');
    t.className = 'xkr-toast xkr-toast--danger';
    t.setAttribute('role', 'alert');
    var title = document.createElement('div');
    title.className = 'xkr-toast__title';
    title.textContent = 'Nothing was copied. ' + (error && error.human ? error.human : 'Try again.');
    t.appendChild(title);
    if (error && error.agent) {
      var details = document.createElement('details');
      var summary = document.createElement('summary');
      summary.textContent = 'Details';
      var p = document.createElement('p');
      p.className = 'err-body';
      p.textContent = error.agent;
      details.appendChild(summary);
      details.appendChild(p);
      t.appendChild(details);
    }
    viewport.appendChild(t);
    setTimeout(function () {
      var hovered = false;
      try {
        hovered = matches(t, ':hover');
      } catch (e) {}
      if (hovered || t.contains(document.activeElement)) return;
      if (t.parentNode) t.parentNode.removeChild(t);
    }, TOAST_MS);
  }

  function oneButton(control) {
    return control.querySelector('.bubble-copy__one');
  }

  function copy(control, range) {
    var button = oneButton(control);
    control.setAttribute('data-copy-state', 'busy');
    clipboardWrite(function (back) {
      words(control, range, back);
    }, function (error) {
      if (error) {
        control.removeAttribute('data-copy-state');
        if (button) button.textContent = 'copy';
        say('Copy failed');
        toast(error);
      } else {
        control.setAttribute('data-copy-state', 'done');
        if (button) button.textContent = 'copied';
        say(SAID[range]);
      }
      setTimeout(function () {
        if (control.getAttribute('data-copy-state') === 'done') control.removeAttribute('data-copy-state');
        if (!control.hasAttribute('data-copy-state') && button) button.textContent = 'copy';
      }, DONE_MS);
    });
  }

  // ---- live turns ----------------------------------------------------------

  function promptWords(card) {
    var user = card.querySelector('.xkr-message--user');
    var span = user ? user.querySelector('.chat-prompt__text') : null;
    return span ? noWhite(span.textContent) : '';
  }

  /* Matches a live card to the transcript's turn by the person's words:
     turns n, n - 1, n + 1 and n - 2. The search is cached on the card. */
  function sessionTurn(card, done) {
    if (!card) {
      done(null);
      return;
    }
    if (card.__bubbleCopyMatch) {
      settleLive(card, card.__bubbleCopyMatch.turn, card.__bubbleCopyMatch.text);
      done(card.__bubbleCopyMatch.turn);
      return;
    }
    if (card.__bubbleCopyWaiting) {
      card.__bubbleCopyWaiting.push(done);
      return;
    }
    var waiting = card.__bubbleCopyWaiting = [done];
    function finish(turn, text) {
      card.__bubbleCopyWaiting = null;
      if (turn !== null) {
        card.__bubbleCopyMatch = { turn: turn, text: text };
        settleLive(card, turn, text);
      }
      for (var i = 0; i < waiting.length; i++) waiting[i](turn);
    }
    var shown = promptWords(card);
    var n = parseInt(card.getAttribute('data-turn'), 10);
    if (!shown || channel() === null || isNaN(n)) {
      finish(null);
      return;
    }
    var tries = [n, n - 1, n + 1, n - 2];
    var at = 0;
    function next() {
      if (at >= tries.length || tries[at] < 1) {
        finish(null);
        return;
      }
      var turn = tries[at++];
      request(copyAddress(String(turn), 'prompt', 'one', false), function (error, text) {
        if (!error && noWhite(text) === shown) finish(turn, text);
        else next();
      });
    }
    next();
  }

  // Every control of the card still waiting for its turn takes the match.
  function settleLive(card, turn, text) {
    var controls = card.querySelectorAll('.bubble-copy[data-copy-live]');
    for (var i = 0; i < controls.length; i++) {
      controls[i].setAttribute('data-copy-at', String(turn));
      controls[i].removeAttribute('data-copy-live');
      if (controls[i].getAttribute('data-copy-part') === 'prompt') controls[i].setAttribute('data-copy-text', text);
    }
  }

  function markdown(card) {
    var user = card.querySelector('.xkr-message--user');
    if (!user || user.hasAttribute('data-copy-md')) return;
    var span = user.querySelector('span.chat-prompt__text');
    if (!span) return;
    user.setAttribute('data-copy-md', 'asked');
    sessionTurn(card, function (turn) {
      if (turn === null) {
        user.removeAttribute('data-copy-md');
        return;
      }
      request(copyAddress(String(turn), 'prompt', 'one', true), function (error, text, type) {
        if (error || String(type).toLowerCase().indexOf('text/html') !== 0 || !span.parentNode) return;
        var div = document.createElement('div');
        div.className = 'chat-prompt__text event__markdown';
        var doc = new DOMParser().parseFromString('<body>' + text + '</body>', 'text/html');
        while (doc.body.firstChild) div.appendChild(document.adoptNode(doc.body.firstChild));
        span.parentNode.replaceChild(div, span);
      });
    });
  }

  function buildControl(turn, part) {
    var span = document.createElement('span');
    span.className = 'bubble-copy';
    span.setAttribute('data-copy-at', turn);
    span.setAttribute('data-copy-part', part);
    span.setAttribute('data-copy-live', '1');
    var one = document.createElement('button');
    one.type = 'button';
    one.className = 'xkr-message__action bubble-copy__one';
    one.setAttribute('aria-label', 'Copy this message');
    one.textContent = 'copy';
    var more = document.createElement('button');
    more.type = 'button';
    more.className = 'xkr-message__action bubble-copy__more';
    more.setAttribute('aria-haspopup', 'menu');
    more.setAttribute('aria-expanded', 'false');
    more.setAttribute('aria-label', 'More ways to copy');
    more.setAttribute('title', 'More ways to copy');
    var ns = 'http://www.w3.org/2000/svg';
    var svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('class', 'ui-ico');
    svg.setAttribute('viewBox', '0 0 20 20');
    svg.setAttribute('aria-hidden', 'true');
    var path = document.createElementNS(ns, 'path');
    path.setAttribute('d', 'M6 8l4 4 4-4');
    svg.appendChild(path);
    more.appendChild(svg);
    span.appendChild(one);
    span.appendChild(more);
    return span;
  }

  function actionRow(bubble) {
    var wrap = bubble.querySelector('.xkr-message__body-wrap');
    var holder = wrap || bubble;
    for (var n = holder.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 1 && n.className && matches(n, '.xkr-message__actions')) return n;
    }
    if (wrap) {
      for (var m = bubble.firstChild; m; m = m.nextSibling) {
        if (m.nodeType === 1 && matches(m, '.xkr-message__actions')) return m;
      }
    }
    var row = document.createElement('div');
    row.className = 'xkr-message__actions';
    holder.appendChild(row);
    return row;
  }

  function dress() {
    var list = document.getElementById('chat-turns');
    if (!list) return;
    var all = list.querySelectorAll('.turn-card[data-turn]:not([data-echo])');
    var from = Math.max(0, all.length - 4);
    for (var i = from; i < all.length; i++) {
      var card = all[i];
      var turn = card.getAttribute('data-turn');
      var added = false;
      var users = card.querySelectorAll('.xkr-message--user');
      for (var u = 0; u < users.length; u++) {
        if (users[u].querySelector('.chat-prompt__text') && !users[u].querySelector('.bubble-copy')) {
          actionRow(users[u]).appendChild(buildControl(turn, 'prompt'));
          added = true;
        }
      }
      var replies = card.querySelectorAll('.xkr-message--assistant');
      for (var r = 0; r < replies.length; r++) {
        if (replies[r].querySelector('.chat-reply__text') && !replies[r].querySelector('.bubble-copy')) {
          var row = actionRow(replies[r]);
          row.insertBefore(buildControl(turn, 'reply'), row.firstChild);
          added = true;
        }
      }
      if (added) sessionTurn(card, function () {});
      markdown(card);
    }
  }

  function askDress() {
    if (dressAsked) return;
    dressAsked = true;
    var frame = window.requestAnimationFrame || function (fn) {
      return setTimeout(fn, 16);
    };
    frame(function () {
      dressAsked = false;
      dress();
    });
  }

  function unwatch() {
    if (watcher) watcher.disconnect();
    watcher = null;
    watched = null;
  }

  function watch() {
    var list = document.getElementById('chat-turns');
    if (list === watched) return;
    unwatch();
    if (!list || !window.MutationObserver) return;
    watched = list;
    watcher = new MutationObserver(askDress);
    watcher.observe(list, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ['data-echo']
    });
  }

  // ---- the menu ------------------------------------------------------------

  function buildMenu() {
    if (menu) return menu;
    menu = document.createElement('div');
    menu.className = 'cset__menu copy-menu';
    menu.id = MENU_ID;
    menu.setAttribute('role', 'menu');
    menu.setAttribute('aria-label', 'Copy');
    menu.hidden = true;
    for (var i = 0; i < RANGES.length; i++) {
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'cset-item';
      b.setAttribute('role', 'menuitem');
      b.setAttribute('tabindex', '-1');
      b.setAttribute('data-copy-range', RANGES[i]);
      var s = document.createElement('span');
      s.className = 'cset-item__text';
      s.textContent = LABELS[RANGES[i]];
      b.appendChild(s);
      menu.appendChild(b);
    }
    menu.addEventListener('keydown', menuKey);
    document.body.appendChild(menu);
    return menu;
  }

  function items() {
    return menu ? menu.querySelectorAll('.cset-item') : [];
  }

  function phone() {
    return !!(window.matchMedia && window.matchMedia(PHONE).matches);
  }

  function chevron(control) {
    return control ? control.querySelector('.bubble-copy__more') : null;
  }

  function place(control) {
    var more = chevron(control);
    if (phone()) {
      menu.setAttribute('data-phone-sheet', '');
      menu.style.left = '';
      menu.style.top = '';
      return;
    }
    menu.removeAttribute('data-phone-sheet');
    var r = more.getBoundingClientRect();
    menu.style.position = 'fixed';
    // The menu's own box, fractions kept: a rounded height would leave the
    // menu a pixel off the chevron when it opens above it.
    var box = menu.getBoundingClientRect();
    var width = box.width;
    var height = box.height;
    var vw = document.documentElement.clientWidth || window.innerWidth;
    var vh = document.documentElement.clientHeight || window.innerHeight;
    var left = Math.min(Math.max(r.left, 8), vw - 8 - width);
    if (left < 8) left = 8;
    var top = r.bottom + 4;
    if (top + height > vh - 8) top = Math.max(8, r.top - 4 - height);
    menu.style.left = Math.round(left) + 'px';
    menu.style.top = Math.round(top) + 'px';
  }

  function openMenu(control) {
    buildMenu();
    if (owner) closeMenu(false);
    owner = control;
    var more = chevron(control);
    more.setAttribute('aria-expanded', 'true');
    more.setAttribute('aria-controls', MENU_ID);
    menu.hidden = false;
    place(control);
    var first = items()[0];
    if (first) first.focus();
  }

  function closeMenu(focusBack) {
    if (!menu || !owner) {
      if (menu) menu.hidden = true;
      return;
    }
    var more = chevron(owner);
    owner = null;
    menu.hidden = true;
    if (more) {
      more.setAttribute('aria-expanded', 'false');
      if (focusBack) more.focus();
    }
  }

  function menuKey(e) {
    var list = items();
    var at = -1;
    for (var i = 0; i < list.length; i++) if (list[i] === document.activeElement) at = i;
    var key = e.key;
    if (key === 'ArrowDown' || key === 'Down') {
      e.preventDefault();
      list[(at + 1) % list.length].focus();
    } else if (key === 'ArrowUp' || key === 'Up') {
      e.preventDefault();
      list[(at - 1 + list.length) % list.length].focus();
    } else if (key === 'Home') {
      e.preventDefault();
      list[0].focus();
    } else if (key === 'End') {
      e.preventDefault();
      list[list.length - 1].focus();
    } else if (key === 'Escape' || key === 'Esc') {
      e.preventDefault();
      e.stopPropagation();
      closeMenu(true);
    } else if (key === 'Tab') {
      closeMenu(false);
    }
  }

  function onClick(e) {
    var target = e.target;
    var item = closest(target, '#' + MENU_ID + ' .cset-item');
    if (item && owner) {
      var control = owner;
      closeMenu(true);
      copy(control, item.getAttribute('data-copy-range'));
      return;
    }
    if (menu && menu.contains(target)) return;
    var one = closest(target, '.bubble-copy__one');
    if (one) {
      closeMenu(false);
      copy(closest(one, '.bubble-copy'), 'one');
      return;
    }
    var more = closest(target, '.bubble-copy__more');
    if (more) {
      var c = closest(more, '.bubble-copy');
      if (owner === c) closeMenu(false);
      else openMenu(c);
      return;
    }
    if (owner) closeMenu(false);
  }

  function onScroll(e) {
    if (!owner || !menu) return;
    if (menu.contains(e.target) || menu.hasAttribute('data-phone-sheet')) return;
    closeMenu(false);
  }

  document.addEventListener('click', onClick);
  window.addEventListener('resize', function () {
    if (owner) closeMenu(false);
  });
  document.addEventListener('scroll', onScroll, true);
  document.addEventListener('tessaline:pane-leave', function () {
    closeMenu(false);
    unwatch();
  });
  document.addEventListener('tessaline:pane-enter', function () {
    closeMenu(false);
    watch();
    dress();
  });

  window.morvaneBubbleCopy = {
    version: 1,
    copy: copy,
    words: function (control, range) {
      return new Promise(function (resolve, reject) {
        words(control, range, function (error, text) {
          if (error) reject(error);
          else resolve(text);
        });
      });
    },
    labels: [LABELS.one, LABELS.before, LABELS.after]
  };

  watch();
  dress();
})();
