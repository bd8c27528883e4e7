/* The global page script, loaded (deferred) by every document shell. This
   file holds what every page shares:

   - tessalineHref(path): an address under the page's link base (the
     tessaline-link-base meta);
   - the command palette (Cmd+K, Ctrl+K, the palette chips): the commands
     the server lists at {base}/api/commands, ranked against what is typed;
   - the confirm dialog in place of the browser's own for hx-confirm;
   - the top bar's scheme form, switched in the page when the theme script
     is there (without it the form posts, and works without JavaScript);
   - below 861 px, the top bar's More menu and the session rail's panel
     closing each other;
   - Escape, Cmd+. and Ctrl+. putting the cursor in the message box;
   - where the connection status line goes (TessalineApp.placeStatus);
   - answers from reply widgets ("morvane-reply-action") into the message box;
   - permission labels rebuilt from their facts, and stand-alone permission
     receipts moved into the tool result they belong to;
   - the request bar above the message box, naming a tool request whose
     card is out of view and carrying its Allow once and Deny;
   - table cells labelled with their column for narrow screens, and the
     model picker's filter box;
   - the message box's Sleep and Enter-key menus, saved as they are picked;
   - the person's draft in each session's message box, kept in the tab's
     session storage and put back on every drawing of the box;
   - sending from the message box in place, a held message's Cancel in
     place, the Enter key's modes, the Interrupt button and the "/" and "@"
     completion list.

   Everything is wired once per page however often the file runs (a swap can
   bring it again); what arrives later (htmx swaps, panes drawn in place) is
   dressed again. Nothing read from an answer is inserted as markup except
   the shortcuts dialog and the toasts, which this origin draws. Exposes
   TessalineApp. */
(function () {
  'use strict';
  if (window.TessalineApp) return;

  // ---- the link base -----------------------------------------------------------

  function linkBase() {
    var meta = document.querySelector('meta[name="tessaline-link-base"]');
    return meta ? (meta.getAttribute('content') || '').replace(/\/+$/, '') : '';
  }

  function href(path) {
    return linkBase() + '/' + String(path || '').replace(/^\/+/, '');
  }

  window.tessalineHref = href;

  function toast(title, variant, duration) {
    if (window.TarnelUI && typeof window.TarnelUI.toast === 'function') {
      return window.TarnelUI.toast({ title: title, variant: variant || 'info', duration_ms: duration });
    }
    return null;
  }

  function shown(element) {
    return !!element && !element.hidden && element.getClientRects().length > 0;
  }

  function anyDialogOpen() {
    return !!document.querySelector('dialog[open]');
  }

  // ---- the command palette -----------------------------------------------------

  var palette = { entries: [], shown: [], active: 0, asked: 0 };

  function paletteDialog() {
    return document.getElementById('cmd-palette');
  }

  function paletteInput() {
    var dialog = paletteDialog();
    return dialog ? dialog.querySelector('input') : null;
  }

  function sessionQuery() {
    var meta = document.querySelector('meta[name="morvane-session"]');
    if (!meta) return '';
    var params = new URLSearchParams();
    params.set('channel', meta.getAttribute('data-channel') || '');
    params.set('name', meta.getAttribute('data-name') || '');
    return '?' + params.toString();
  }

  function readEntries(list) {
    if (!Array.isArray(list)) return [];
    var out = [];
    for (var i = 0; i < list.length; i++) {
      var entry = list[i];
      if (!entry || typeof entry.label !== 'string' || typeof entry.url !== 'string') continue;
      out.push({
        label: entry.label,
        description: typeof entry.description === 'string' ? entry.description : '',
        url: entry.url
      });
    }
    return out;
  }

  // How well a text answers the query: 3 when it starts with it, 2.5 when
  // one of its words does, 2 when it holds it, 1 when the query is the
  // initials of consecutive words, else 0.
  function textScore(text, query) {
    var lower = text.toLowerCase();
    if (lower.indexOf(query) === 0) return 3;
    var words = lower.split(/[\s\-_/:.]+/).filter(Boolean);
    for (var i = 0; i < words.length; i++) {
      if (words[i].indexOf(query) === 0) return 2.5;
    }
    if (lower.indexOf(query) >= 0) return 2;
    for (var start = 0; start + query.length <= words.length; start++) {
      var initials = '';
      for (var j = start; j < start + query.length; j++) initials += words[j].charAt(0);
      if (initials === query) return 1;
    }
    return 0;
  }

  function entryScore(entry, query) {
    return Math.max(textScore(entry.label, query), Math.min(textScore(entry.description, query), 1.5));
  }

  function rank(entries, query) {
    query = query.trim().toLowerCase();
    if (!query) return entries.slice();
    return entries
      .map(function (entry, index) {
        return { entry: entry, score: entryScore(entry, query), index: index };
      })
      .filter(function (row) {
        return row.score > 0;
      })
      .sort(function (a, b) {
        return b.score - a.score || a.index - b.index;
      })
      .map(function (row) {
        return row.entry;
      });
  }

  function emptyLine(text) {
    var dialog = paletteDialog();
    var line = dialog ? dialog.querySelector('.xkr-cmd-palette__empty') : null;
    if (line) line.textContent = text;
  }

  function drawResults() {
    var results = document.getElementById('cmd-results');
    var input = paletteInput();
    if (!results || !input) return;
    palette.shown = rank(palette.entries, input.value);
    if (palette.active >= palette.shown.length) palette.active = 0;
    results.textContent = '';
    results.setAttribute('role', 'listbox');
    palette.shown.forEach(function (entry, index) {
      var item = document.createElement('li');
      item.className = 'xkr-cmd-palette__item' + (index === palette.active ? ' xkr-cmd-palette__item--active' : '');
      item.setAttribute('role', 'option');
      item.setAttribute('aria-selected', index === palette.active ? 'true' : 'false');
      item.setAttribute('data-url', entry.url);
      var label = document.createElement('span');
      label.className = 'xkr-cmd-palette__label';
      label.textContent = entry.label;
      item.appendChild(label);
      var description = document.createElement('span');
      description.className = 'xkr-cmd-palette__desc';
      description.textContent = entry.description;
      item.appendChild(description);
      results.appendChild(item);
    });
    var current = results.children[palette.active];
    if (current && current.scrollIntoView) current.scrollIntoView({ block: 'nearest' });
  }

  function loadEntries() {
    var asked = ++palette.asked;
    return fetch(href('api/commands') + sessionQuery(), {
      credentials: 'same-origin',
      headers: { Accept: 'application/json' }
    })
      .then(function (answer) {
        if (!answer.ok) throw new Error('HTTP ' + answer.status);
        return answer.json();
      })
      .then(function (list) {
        if (asked !== palette.asked) return;
        palette.entries = readEntries(list);
        palette.active = 0;
        drawResults();
      })
      .catch(function () {
        if (asked !== palette.asked) return;
        palette.entries = [];
        emptyLine('Commands could not be loaded. Try again.');
        drawResults();
      });
  }

  function openPalette() {
    var dialog = paletteDialog();
    var input = paletteInput();
    if (!dialog || !input) return;
    if (dialog.open) {
      input.focus();
      return;
    }
    var filter = document.querySelector('.rail__filter');
    input.value = filter && typeof filter.value === 'string' ? filter.value : '';
    emptyLine('No results');
    palette.entries = [];
    palette.active = 0;
    drawResults();
    dialog.showModal();
    input.focus();
    loadEntries();
  }

  function closePalette() {
    var dialog = paletteDialog();
    if (dialog && dialog.open) dialog.close();
  }

  function safeAddress(address) {
    try {
      var url = new URL(address, location.href);
      return url.protocol === 'http:' || url.protocol === 'https:' ? url : null;
    } catch (e) {
      return null;
    }
  }

  var shortcutsLoad = null;

  function openShortcuts() {
    var existing = document.getElementById('keyboard-shortcuts');
    if (existing) {
      closePalette();
      if (!existing.open && existing.showModal) existing.showModal();
      return;
    }
    if (!shortcutsLoad) {
      shortcutsLoad = fetch(href('keyboard-shortcuts'), { credentials: 'same-origin' })
        .then(function (answer) {
          if (!answer.ok) throw new Error('HTTP ' + answer.status);
          return answer.text();
        })
        .then(function (text) {
          var parsed = new DOMParser().parseFromString(text, 'text/html');
          var dialog = parsed.getElementById('keyboard-shortcuts');
          if (!dialog || dialog.tagName !== 'DIALOG') throw new Error('no shortcuts dialog');
          var placed = document.importNode(dialog, true);
          document.body.appendChild(placed);
          if (window.TarnelUI && window.TarnelUI.init) window.TarnelUI.init(placed);
          return placed;
        });
      shortcutsLoad.catch(function () {
        shortcutsLoad = null;
      });
    }
    shortcutsLoad.then(
      function (dialog) {
        closePalette();
        if (!dialog.open) dialog.showModal();
      },
      function () {
        var results = document.getElementById('cmd-results');
        if (results) results.textContent = '';
        emptyLine('Shortcuts could not be loaded. Try again.');
      }
    );
  }

  function follow(entry) {
    var url = safeAddress(entry.url);
    if (!url) return;
    var shortcuts = safeAddress(href('keyboard-shortcuts'));
    if (shortcuts && url.origin === shortcuts.origin && url.pathname === shortcuts.pathname) {
      openShortcuts();
      return;
    }
    closePalette();
    if (window.tessalinePane && typeof window.tessalinePane.go === 'function' && window.tessalinePane.go(url.href)) return;
    location.assign(url.href);
  }

  document.addEventListener('keydown', function (event) {
    if ((event.key === 'k' || event.key === 'K') && (event.metaKey || event.ctrlKey) && !event.altKey && !event.shiftKey) {
      if (!paletteDialog()) return;
      event.preventDefault();
      openPalette();
      return;
    }
    var input = paletteInput();
    if (!input || event.target !== input) return;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      var count = palette.shown.length;
      if (count === 0) return;
      palette.active = (palette.active + (event.key === 'ArrowDown' ? 1 : count - 1)) % count;
      drawResults();
    } else if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      var entry = palette.shown[palette.active];
      if (entry) follow(entry);
    }
  });

  document.addEventListener('input', function (event) {
    if (event.target !== paletteInput()) return;
    palette.active = 0;
    drawResults();
  });

  document.addEventListener('click', function (event) {
    var target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    if (target.closest('#cmd-palette-trigger, #topbar-palette-trigger')) {
      event.preventDefault();
      openPalette();
      return;
    }
    var item = target.closest('#cmd-results .xkr-cmd-palette__item');
    if (item) {
      var index = Array.prototype.indexOf.call(item.parentElement.children, item);
      var entry = palette.shown[index];
      if (entry) follow(entry);
      return;
    }
    // A click on the palette's backdrop (the dialog itself, outside its box).
    var dialog = paletteDialog();
    if (dialog && target === dialog) {
      var box = dialog.getBoundingClientRect();
      var inside = event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
      if (!inside) closePalette();
    }
  });

  document.addEventListener('pointermove', function (event) {
    var item = event.target instanceof Element ? event.target.closest('#cmd-results .xkr-cmd-palette__item') : null;
    if (!item) return;
    var index = Array.prototype.indexOf.call(item.parentElement.children, item);
    if (index >= 0 && index !== palette.active) {
      palette.active = index;
      drawResults();
    }
  });

  // Closing clears what was typed (close does not bubble: caught on the way down).
  // The close event arrives in a task of its own, and a busy page may run it
  // after the palette was opened again: it then belongs to the session before
  // and must not empty the one on screen.
  document.addEventListener('close', function (event) {
    if (event.target !== paletteDialog() || event.target.open) return;
    var input = paletteInput();
    if (input) input.value = '';
    palette.asked++;
    palette.entries = [];
    palette.shown = [];
    var results = document.getElementById('cmd-results');
    if (results) results.textContent = '';
  }, true);

  // ---- the confirm dialog ------------------------------------------------------

  var pendingConfirm = null;

  function confirmWord(question) {
    var m = /^([A-Z][a-z]+)(?![A-Za-z])/.exec(question.trim());
    return m ? m[1] : 'Confirm';
  }

  // The words of a question whose OK loses something (a deleted schedule, a
  // removed key): its button is painted as a destructive action; any other
  // question's OK (Run this schedule now?) is the dialog's plain action.
  var DESTRUCTIVE_WORDS = ['Delete', 'Remove', 'Discard', 'Clear', 'Forget', 'Revoke', 'Stop'];

  function paintConfirm(ok, word) {
    var destructive = DESTRUCTIVE_WORDS.indexOf(word) >= 0;
    ok.classList.toggle('xkr-btn--danger', destructive);
    ok.classList.toggle('xkr-btn--primary', !destructive);
  }

  document.addEventListener('htmx:confirm', function (event) {
    var detail = event.detail || {};
    if (detail.question === null || detail.question === undefined) return;
    var dialog = document.getElementById('confirm-dialog');
    if (!dialog || typeof dialog.showModal !== 'function' || dialog.open) return;
    event.preventDefault();
    var title = document.getElementById('confirm-dialog-title');
    var more = dialog.querySelector('[data-confirm-detail]');
    var ok = dialog.querySelector('[data-confirm-ok]');
    var cancel = dialog.querySelector('[data-confirm-cancel]');
    if (title) title.textContent = String(detail.question);
    if (more) more.textContent = (detail.elt && detail.elt.getAttribute && detail.elt.getAttribute('data-confirm-detail')) || '';
    if (ok) {
      ok.textContent = confirmWord(String(detail.question));
      paintConfirm(ok, ok.textContent);
    }
    pendingConfirm = detail;
    dialog.showModal();
    if (cancel) cancel.focus();
  });

  document.addEventListener('click', function (event) {
    var target = event.target instanceof Element ? event.target : null;
    var dialog = target ? target.closest('#confirm-dialog') : null;
    if (!dialog) return;
    if (target.closest('[data-confirm-ok]')) {
      var detail = pendingConfirm;
      pendingConfirm = null;
      dialog.close();
      if (detail && typeof detail.issueRequest === 'function') detail.issueRequest(true);
    } else if (target.closest('[data-confirm-cancel]')) {
      pendingConfirm = null;
      dialog.close();
    }
  });

  // A late close event of the dialog's last question leaves a newly asked one
  // pending (see the palette's).
  document.addEventListener('close', function (event) {
    if (event.target && event.target.id === 'confirm-dialog' && !event.target.open) pendingConfirm = null;
  }, true);

  // ---- the scheme form of the top bar ------------------------------------------

  var NEXT_MODE = { light: 'dark', dark: 'system', system: 'light' };

  function paintTheme() {
    var theme = window.MorvaneTheme;
    var form = document.getElementById('topbar-theme-form');
    if (!theme || !form || form.getAttribute('data-enhanced') !== '1') return;
    var mode = theme.get();
    var next = NEXT_MODE[mode] || 'light';
    var button = document.getElementById('topbar-theme');
    var label = 'Theme: ' + mode + ' \u2014 activate for ' + next;
    if (button) {
      button.setAttribute('data-scheme-mode', mode);
      button.setAttribute('data-scheme-resolved', theme.resolved());
      button.setAttribute('title', label);
      button.setAttribute('aria-label', label);
    }
    var input = form.querySelector('input[name="mode"]');
    if (input) input.value = next;
  }

  var themeListening = false;

  function enhanceTheme() {
    var theme = window.MorvaneTheme;
    var form = document.getElementById('topbar-theme-form');
    if (!form || !theme || typeof theme.set !== 'function') return;
    if (!form.tessalineThemeForm) {
      form.tessalineThemeForm = true;
      form.addEventListener('submit', function (event) {
        if (!window.MorvaneTheme) return;
        event.preventDefault();
        window.MorvaneTheme.cycle();
        paintTheme();
      });
    }
    form.setAttribute('data-enhanced', '1');
    if (!themeListening && typeof theme.onchange === 'function') {
      themeListening = true;
      theme.onchange(paintTheme);
    }
    paintTheme();
  }

  // ---- the More menu and the rail on narrow windows ----------------------------

  var narrow = window.matchMedia ? window.matchMedia('(width < 861px)') : null;

  document.addEventListener('toggle', function (event) {
    var element = event.target;
    if (!(element instanceof HTMLDetailsElement) || !element.open || !narrow || !narrow.matches) return;
    if (element.classList.contains('topbar__more')) {
      var panel = document.getElementById('session-rail-panel');
      if (panel && panel.open) panel.open = false;
    } else if (element.id === 'session-rail-panel') {
      document.querySelectorAll('details.topbar__more[open]').forEach(function (more) {
        more.open = false;
      });
    }
  }, true);

  // ---- the open folds of the accounts pages -------------------------------------

  // Opening or closing a session fold rewrites the whole list of open folds
  // in the cookie `acct_open`, so a reload or a card redrawn while it
  // refreshes keeps each fold as the person left it. `toggle` does not
  // bubble: listened for in the capture phase.
  document.addEventListener('toggle', function (event) {
    var element = event.target;
    if (!(element instanceof Element) || !element.matches('details[data-acct-fold]')) return;
    var open = [];
    document.querySelectorAll('details[data-acct-fold]').forEach(function (fold) {
      if (fold.open) open.push(encodeURIComponent(fold.getAttribute('data-acct-fold')));
    });
    document.cookie = 'acct_open=' + open.join(',') + '; path=/; max-age=31536000; samesite=lax';
  }, true);

  // ---- the session head's actions -----------------------------------------------

  // The head's "Tool permissions" section asks for its cards again whenever
  // `permissions-changed` reaches the page body; this script fires it when a
  // card may have appeared or gone.
  function permissionsChanged() {
    if (!document.body || !document.getElementById('pending-permissions')) return;
    if (window.htmx && typeof window.htmx.trigger === 'function') {
      window.htmx.trigger(document.body, 'permissions-changed');
    } else {
      document.body.dispatchEvent(new CustomEvent('permissions-changed', { bubbles: true }));
    }
  }

  function isPanel(element) {
    return element instanceof Element && element.id === 'pending-permissions';
  }

  // The session's stream said, as it opened, that it sends the cards
  // itself whenever a request opens or closes: the page then takes them
  // from it and asks for them no more after the stream's events. Only the
  // page's own panel takes them (a focus or embedded panel asks with its
  // form's flag, and keeps asking).
  var cardsPushed = false;
  function cardsPushing(on) {
    cardsPushed = !!on;
  }
  function cardsComeFromStream() {
    var panel = document.getElementById('pending-permissions');
    return cardsPushed && !!panel && (panel.getAttribute('hx-get') || '').indexOf('?') < 0;
  }

  // The reasons being typed in the panel, with their carets, by the
  // input's id; and put back after the panel was drawn again.
  function typedReasons(panel) {
    var kept = {};
    panel.querySelectorAll('input[name="message"][id]').forEach(function (input) {
      kept[input.id] = {
        value: input.value,
        start: input.selectionStart,
        end: input.selectionEnd,
        focused: document.activeElement === input
      };
    });
    return kept;
  }
  function putBackReasons(panel, kept) {
    Object.keys(kept).forEach(function (id) {
      var input = document.getElementById(id);
      if (!input || !panel.contains(input)) return;
      input.value = kept[id].value;
      if (kept[id].focused) input.focus();
      if (input.setSelectionRange && kept[id].start !== null) input.setSelectionRange(kept[id].start, kept[id].end);
    });
  }

  // The cards the stream sent, drawn as an answer of the panel's own ask
  // would be: nothing changes when they are what the panel shows.
  function pushedCards(html) {
    var panel = document.getElementById('pending-permissions');
    if (!panel || !cardsComeFromStream()) return;
    var text = String(html || '');
    var fresh = document.createElement('template');
    fresh.innerHTML = text;
    if (fresh.innerHTML === panel.innerHTML || (text.trim() === '' && !panel.querySelector('.permission-card'))) return;
    var kept = typedReasons(panel);
    panel.innerHTML = text;
    if (window.htmx && typeof window.htmx.process === 'function') window.htmx.process(panel);
    putBackReasons(panel, kept);
    followAsk();
  }

  // The session's stream: every context update asks the meter again, and a
  // change of the session's status may mean a card came or went.
  var PERMISSION_SIGNS = { status_update: 1, status_dot_update: 1, permissions_update: 1 };
  // A stream event whose target is not on the page is dropped before htmx
  // swaps it (htmx would throw on the missing target): while a late head is
  // still loading, its pills are not drawn yet, and the head that lands is
  // read after the event, so it already shows what the event said.
  document.addEventListener('htmx:sseBeforeMessage', function (event) {
    var target = event.target instanceof Element ? event.target.getAttribute('hx-target') : null;
    if (target && target.charAt(0) === '#' && !document.getElementById(target.slice(1))) event.preventDefault();
  });
  document.addEventListener('htmx:sseMessage', function (event) {
    var type = event.detail && event.detail.type;
    if (type === 'ctx_update' && document.body) {
      document.body.dispatchEvent(new CustomEvent('tessaline-context', { bubbles: true }));
    }
    // A stream that sends the cards itself brings them with these events.
    if (cardsComeFromStream()) return;
    if (PERMISSION_SIGNS[type]) permissionsChanged();
    // A tool request's own row: its card is to be asked for.
    var data = event.detail && event.detail.data;
    if (type === 'stream' && typeof data === 'string' && data.indexOf('data-permission-ask') !== -1) permissionsChanged();
  });

  // The rail: when the open session's row is drawn anew with other facts,
  // in Needs you or in its group (a session that starts to wait moves from
  // one to the other). The row shown first counts as the one drawn before.
  var railRow;
  function selectedRowPrint() {
    var row = document.querySelector('.rail .rail-row--selected');
    if (!row) return null;
    var place = row.closest('#rail-needs-you') ? 'waits ' : '';
    return place + (row.getAttribute('data-rail-v') || row.textContent);
  }
  function keepRailRow() {
    railRow = selectedRowPrint();
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', keepRailRow);
  else keepRailRow();
  document.addEventListener('tessaline:pane-enter', keepRailRow);
  document.addEventListener('htmx:afterSettle', function (event) {
    if (!(event.target instanceof Element) || event.target.id !== 'rail-groups') return;
    var print = selectedRowPrint();
    if (print !== railRow) permissionsChanged();
    railRow = print;
  });

  // A hidden tab asks nothing: the panel's GET waits until the tab shows
  // again, which asks once. A failed ask that later succeeds asks again.
  var panelHeld = false;
  var panelFailed = false;
  document.addEventListener('htmx:beforeRequest', function (event) {
    if (!isPanel(event.detail && event.detail.elt)) return;
    if (document.hidden) {
      panelHeld = true;
      event.preventDefault();
    }
  });
  document.addEventListener('visibilitychange', function () {
    if (document.hidden) return;
    panelHeld = false;
    permissionsChanged();
  });

  // The channel segment of a cards address ("/sessions/{channel}/permissions").
  function cardsChannel(address) {
    var base = linkBase();
    var path;
    try {
      path = new URL(address, location.href).pathname;
    } catch (e) {
      return null;
    }
    if (path.indexOf(base + '/sessions/') !== 0) return null;
    var rest = path.slice(base.length + '/sessions/'.length);
    var slash = rest.indexOf('/');
    if (slash < 0 || rest.slice(slash) !== '/permissions') return null;
    return rest.slice(0, slash);
  }

  var carried = null;
  document.addEventListener('htmx:beforeSwap', function (event) {
    var panel = event.detail && event.detail.target;
    if (!isPanel(panel)) return;
    var xhr = event.detail.xhr;
    if (!xhr || xhr.status >= 400) return;
    // A session renamed under the page: reload it under its new name.
    var asked = cardsChannel(panel.getAttribute('hx-get') || '');
    var ended = cardsChannel(xhr.responseURL || '');
    if (asked !== null && ended !== null && asked !== ended) {
      event.detail.shouldSwap = false;
      moveNamedDraft(asked, ended);
      var own = location.pathname;
      var from = linkBase() + '/sessions/' + asked;
      location.replace(own.indexOf(from) === 0 ? linkBase() + '/sessions/' + ended + own.slice(from.length) +
        location.search + location.hash : linkBase() + '/sessions/' + ended);
      return;
    }
    var text = xhr.responseText || '';
    var fresh = document.createElement('template');
    fresh.innerHTML = text;
    var same = fresh.innerHTML === panel.innerHTML;
    var bothEmpty = text.trim() === '' && !panel.querySelector('.permission-card');
    if (same || bothEmpty) {
      event.detail.shouldSwap = false;
      return;
    }
    carried = typedReasons(panel);
  });
  document.addEventListener('htmx:afterSwap', function (event) {
    var panel = event.detail && event.detail.target;
    if (!isPanel(panel) || !carried) return;
    var kept = carried;
    carried = null;
    putBackReasons(panel, kept);
  });
  document.addEventListener('htmx:afterRequest', function (event) {
    if (!isPanel(event.detail && event.detail.elt)) return;
    if (event.detail.successful) {
      if (panelFailed) {
        panelFailed = false;
        permissionsChanged();
      }
    } else {
      panelFailed = true;
    }
  });

  // The key "a" goes to the first card's reason for a denial.
  function typing(element) {
    if (!(element instanceof Element)) return false;
    return element.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(element.tagName);
  }
  document.addEventListener('keydown', function (event) {
    if (event.defaultPrevented || event.isComposing) return;
    if (event.key !== 'a' || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (typing(document.activeElement) || anyDialogOpen()) return;
    var reason = document.querySelector('.permission-card__deny input[name="message"]');
    if (!reason) return;
    event.preventDefault();
    reason.focus();
  });

  // ---- the request bar by the message box ---------------------------------------

  // The cards stand in the head, above the conversation, and the chat keeps
  // its end in view: a request that comes while the person reads the end of
  // a long chat would be drawn out of sight. So while a card the person may
  // answer is not wholly in view, a bar just above the message box (held at
  // the bottom of the view when the person has scrolled up) names the first
  // such request and carries its Allow once and Deny. Each presses the
  // card's own button, so the answer is the card's own post; "Show details"
  // brings the card into view. The bar is drawn from the cards the page
  // shows, after every drawing of them (an answer of the panel's ask, cards
  // the stream pushed, a late head, a pane swapped in), and asks nothing.
  // Nothing of the panel is changed here: the panel compares its markup
  // with each answer.
  var ask = { bar: null, key: null, address: null, watched: null, observer: null, seen: null, answering: null, note: '' };

  function answerableCards() {
    var panel = document.getElementById('pending-permissions');
    if (!panel) return [];
    return Array.prototype.filter.call(panel.querySelectorAll('.permission-card'), function (card) {
      return !!card.querySelector('form.permission-card__allow, form.permission-card__deny');
    });
  }

  // What the card asks, on one line: the command, path or pattern its tool
  // body shows, else its description.
  function askedText(card) {
    var shown = card.querySelector('.permission-card__fields .permission__path, .permission-card__fields .permission__code');
    var first = shown ? (shown.textContent || '').trim().split('\n')[0].trim() : '';
    if (first && first !== '{' && first !== '[') return first;
    var description = card.querySelector('.permission-card__fields > h3 + p');
    return description && !description.querySelector('code, strong') ? (description.textContent || '').trim() : '';
  }

  function cardFor(address) {
    var cards = answerableCards();
    for (var i = 0; i < cards.length; i++) {
      var form = cards[i].querySelector('form.permission-card__allow, form.permission-card__deny');
      if (form && form.getAttribute('action') === address) return cards[i];
    }
    return null;
  }

  function cardButton(card, value) {
    return card ? card.querySelector('form button[name="behavior"][value="' + value + '"]') : null;
  }

  // The element the card scrolls in: its nearest scrolling ancestor (the
  // detail column), else none (the page itself).
  function cardScroller(card) {
    for (var n = card.parentElement; n && n !== document.body; n = n.parentElement) {
      var oy = getComputedStyle(n).overflowY;
      if (oy === 'auto' || oy === 'scroll') return n;
    }
    return null;
  }

  function barElement(tag, cls, text) {
    var element = document.createElement(tag);
    if (cls) element.className = cls;
    if (text) element.textContent = text;
    return element;
  }

  function buildBar() {
    var bar = barElement('section', 'permission-bar');
    bar.setAttribute('aria-label', 'Tool permission request');
    bar.hidden = true;
    var what = barElement('p', 'permission-bar__what');
    what.setAttribute('role', 'status');
    what.appendChild(barElement('strong', 'permission-bar__title'));
    what.appendChild(document.createTextNode(' '));
    what.appendChild(barElement('code', 'permission-bar__ask'));
    what.appendChild(barElement('span', 'permission-bar__more'));
    bar.appendChild(what);
    var note = barElement('p', 'permission-bar__note');
    note.setAttribute('role', 'alert');
    note.hidden = true;
    bar.appendChild(note);
    var actions = barElement('div', 'permission-bar__actions');
    [
      ['xkr-btn xkr-btn--ghost xkr-btn--sm permission-bar__show', 'show', 'Show details'],
      ['xkr-btn xkr-btn--primary xkr-btn--sm permission-bar__allow', 'allow', 'Allow once'],
      ['xkr-btn xkr-btn--secondary xkr-btn--sm permission-bar__deny', 'deny', 'Deny']
    ].forEach(function (b) {
      var button = barElement('button', b[0], b[2]);
      button.type = 'button';
      button.setAttribute('data-permission-bar', b[1]);
      actions.appendChild(button);
    });
    bar.appendChild(actions);
    return bar;
  }

  // The bar is shown unless the card's title and its answers are both
  // wholly in view; until the first look at the card it waits hidden, so
  // that a card in view never has the bar flash beside it.
  function showBar() {
    if (!ask.bar) return;
    var hide = !ask.seen || (ask.seen.title && ask.seen.actions);
    if (ask.bar.hidden !== hide) ask.bar.hidden = hide;
  }

  function watchCard(card) {
    if (ask.observer) ask.observer.disconnect();
    ask.observer = null;
    ask.seen = null;
    var title = card && card.querySelector('.permission-card__fields h3');
    var actions = card && card.querySelector('.permission-card__actions');
    if (!title || !actions || typeof window.IntersectionObserver !== 'function') {
      ask.seen = { title: false, actions: false };
      return;
    }
    var seen = { title: false, actions: false };
    ask.observer = new IntersectionObserver(function (entries) {
      ask.seen = seen;
      entries.forEach(function (entry) {
        var whole = entry.isIntersecting && entry.intersectionRatio > 0.98;
        if (entry.target === title) ask.seen.title = whole;
        if (entry.target === actions) ask.seen.actions = whole;
      });
      showBar();
    }, { root: cardScroller(card), threshold: [0, 0.5, 0.99, 1] });
    ask.observer.observe(title);
    ask.observer.observe(actions);
  }

  function setBarButtons() {
    if (!ask.bar) return;
    var card = cardFor(ask.address);
    ['allow', 'deny'].forEach(function (value) {
      var own = cardButton(card, value);
      var button = ask.bar.querySelector('[data-permission-bar="' + value + '"]');
      button.hidden = !own;
      button.disabled = !own || !!ask.answering || own.disabled;
    });
    var note = ask.bar.querySelector('.permission-bar__note');
    note.textContent = ask.note;
    note.hidden = !ask.note;
  }

  function dropBar() {
    if (ask.observer) ask.observer.disconnect();
    if (ask.bar) ask.bar.remove();
    ask.bar = ask.observer = ask.seen = ask.key = ask.address = ask.watched = ask.answering = null;
    ask.note = '';
  }

  function followAsk() {
    var cards = answerableCards();
    var composer = document.querySelector('.session-composer');
    if (!cards.length || !composer || !composer.parentNode) {
      dropBar();
      return;
    }
    var card = cards[0];
    var form = card.querySelector('form.permission-card__allow, form.permission-card__deny');
    var title = ((card.querySelector('.permission-card__fields h3') || {}).textContent || '').trim();
    var asked = askedText(card);
    var more = cards.length > 1 ? ' \u00b7 ' + (cards.length - 1) + (cards.length === 2 ? ' more request' : ' more requests') : '';
    var key = [form.getAttribute('action'), title, asked, more].join('\n');
    if (!ask.bar) ask.bar = buildBar();
    if (composer.previousElementSibling !== ask.bar) composer.parentNode.insertBefore(ask.bar, composer);
    if (key !== ask.key) {
      ask.key = key;
      ask.address = form.getAttribute('action');
      ask.answering = null;
      ask.note = '';
      ask.bar.querySelector('.permission-bar__title').textContent = title;
      var code = ask.bar.querySelector('.permission-bar__ask');
      code.textContent = asked;
      code.hidden = !asked;
      ask.bar.querySelector('.permission-bar__more').textContent = more;
    }
    // The card itself may be a new node for the same request (the panel
    // drawn again): the one on the page is watched.
    if (ask.watched !== card) {
      ask.watched = card;
      watchCard(card);
    }
    setBarButtons();
    showBar();
  }

  document.addEventListener('click', function (event) {
    var button = event.target instanceof Element ? event.target.closest('[data-permission-bar]') : null;
    if (!button || !ask.bar || !ask.bar.contains(button) || button.disabled) return;
    var card = cardFor(ask.address);
    if (!card) return;
    var what = button.getAttribute('data-permission-bar');
    if (what === 'show') {
      // Only the card's own scroller moves, so that nothing above it (the
      // top bar) comes to stand over it.
      var scroller = cardScroller(card);
      var top = card.getBoundingClientRect().top - (scroller ? scroller.getBoundingClientRect().top : 0) - 8;
      if (scroller) scroller.scrollTop += top;
      else window.scrollBy(0, top);
      var first = cardButton(card, 'allow');
      if (!first || first.disabled) first = card.querySelector('.permission-card__deny input[name="message"]');
      if (first) first.focus({ preventScroll: true });
      return;
    }
    var own = cardButton(card, what);
    if (!own || own.disabled) return;
    ask.answering = own.form;
    ask.note = '';
    setBarButtons();
    own.click();
  });

  // An answer sent from the bar: once its post ends the buttons come back
  // (the card goes when the list is drawn again), and a failure that the
  // answer's note tells is told in the bar too (a post that fails outright
  // has its toast).
  document.addEventListener('htmx:afterRequest', function (event) {
    if (!ask.answering || !event.detail || event.detail.elt !== ask.answering) return;
    ask.answering = null;
    var feedback = document.getElementById('permission-feedback');
    var alert = event.detail.successful && feedback ? feedback.querySelector('[role="alert"]') : null;
    ask.note = alert ? (alert.textContent || '').trim() : '';
    setBarButtons();
  });
  document.addEventListener('htmx:afterSettle', followAsk);
  document.addEventListener('tessaline:pane-enter', followAsk);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', followAsk);
  else followAsk();

  // The fork link opens the head's fork dialog.
  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey) return;
    var link = event.target instanceof Element ? event.target.closest('[data-fork-dialog]') : null;
    if (!link) return;
    var dialog = document.getElementById(link.getAttribute('data-fork-dialog'));
    if (!dialog || typeof dialog.showModal !== 'function') return;
    event.preventDefault();
    var details = link.closest('details[open]');
    if (details) details.open = false;
    if (!dialog.open) dialog.showModal();
    var name = dialog.querySelector('input[name="name"]');
    if (name) name.focus();
  });

  // A toast with the failure's words and, folded, its details.
  function failureToast(message, details, duration) {
    var shownToast = toast(message, 'danger', duration || 8000);
    if (!shownToast || !details) return;
    var fold = document.createElement('details');
    fold.className = 'err-details';
    var summary = document.createElement('summary');
    summary.textContent = 'Details';
    var body = document.createElement('p');
    body.className = 'err-body';
    body.textContent = details;
    fold.appendChild(summary);
    fold.appendChild(body);
    var close = shownToast.querySelector('.xkr-toast__close');
    shownToast.insertBefore(fold, close);
  }

  // The Pin forms change in place: every Pin form of the page with the same
  // address shows the new state at once, and goes back when the machine
  // does not take it.
  function showPinned(action, pinned) {
    document.querySelectorAll('form[data-pin-form]').forEach(function (form) {
      if (form.getAttribute('action') !== action) return;
      var field = form.querySelector('input[name="pinned"]');
      if (field) field.value = pinned ? '0' : '1';
      var button = form.querySelector('button');
      if (!button) return;
      var cls = button.getAttribute('data-pinned-class');
      if (cls) button.classList.toggle(cls, pinned);
      button.setAttribute('aria-pressed', pinned ? 'true' : 'false');
      var title = button.getAttribute(pinned ? 'data-title-pinned' : 'data-title-unpinned');
      if (title) button.setAttribute('title', title);
    });
  }

  document.addEventListener('submit', function (event) {
    var form = event.target;
    if (event.defaultPrevented || !(form instanceof HTMLFormElement) || !form.matches('form[data-pin-form]')) return;
    if (!window.fetch || !window.URLSearchParams) return;
    event.preventDefault();
    var action = form.getAttribute('action');
    var field = form.querySelector('input[name="pinned"]');
    var wanted = !!field && field.value === '1';
    var body = new URLSearchParams(new FormData(form)).toString();
    showPinned(action, wanted);
    var failed = function (message, details) {
      showPinned(action, !wanted);
      failureToast(message || 'The pin didn\u2019t change. Try again in a moment.', details || '');
    };
    // Only a redirect or a 401 (the sign-in lapsed: the post never reached
    // the pin) sends the form again as a page; any other answer that is not
    // the pin's JSON may have pinned already, so it only turns back.
    var plain = function () {
      showPinned(action, !wanted);
      HTMLFormElement.prototype.submit.call(form);
    };
    fetch(form.action, {
      method: 'POST',
      credentials: 'same-origin',
      headers: {
        'Content-Type': 'application/x-www-form-urlencoded',
        'X-Tessaline-Pin': '1',
        Accept: 'application/json'
      },
      body: body
    }).then(function (answer) {
      if (answer.redirected || answer.status === 401) {
        plain();
        return null;
      }
      if (!/^application\/json\b/i.test(answer.headers.get('Content-Type') || '')) {
        failed('', '');
        return null;
      }
      return answer.json().then(function (read) {
        if (answer.ok && read && typeof read.pinned === 'boolean') {
          showPinned(action, read.pinned);
          var rail = document.getElementById('rail-groups');
          if (rail && window.htmx) window.htmx.trigger(rail, 'refreshRail');
          return;
        }
        var error = (read && read.error) || {};
        failed(error.message, error.details);
      });
    }).catch(function () {
      failed('', '');
    });
  });

  // A failed htmx post shows its failure: a toast the server drew goes into
  // the page's toast area as it is; any other answer becomes a toast here.
  function humanLine(xhr) {
    var text = xhr.responseText || '';
    var type = (xhr.getResponseHeader && xhr.getResponseHeader('Content-Type')) || '';
    if (/json/i.test(type)) {
      try {
        var read = JSON.parse(text);
        if (read && read.lines && typeof read.lines.human === 'string' && read.lines.human) return read.lines.human;
      } catch (e) {
        // Not JSON after all: read on as text.
      }
    }
    if (/^text\/plain/i.test(type)) {
      var first = text.split(/\r?\n\s*\r?\n/)[0].trim();
      if (first) return first;
    }
    if (/html/i.test(type)) {
      var parsed = new DOMParser().parseFromString(text, 'text/html');
      var line = parsed.querySelector('.st-line');
      if (line && line.textContent.trim()) return line.textContent.trim();
    }
    return 'The page could not save that. Reload and try again.';
  }

  document.addEventListener('htmx:responseError', function (event) {
    var detail = event.detail || {};
    var xhr = detail.xhr;
    var verb = detail.requestConfig && detail.requestConfig.verb;
    if (!xhr || xhr.status < 400 || String(verb).toLowerCase() !== 'post') return;
    var text = xhr.responseText || '';
    if (/^<div data-toast="(error|success)"[ >]/.test(text) && serverToast(text)) return;
    failureToast(humanLine(xhr), 'HTTP status: ' + xhr.status);
  });

  // Puts a toast the server drew into the page's toast area as it is; false
  // when the page has no toast area.
  function serverToast(text) {
    var viewport = document.getElementById('xkr-toast-viewport');
    if (!viewport) return false;
    viewport.insertAdjacentHTML('beforeend', text);
    if (window.TarnelUI && typeof window.TarnelUI.init === 'function') window.TarnelUI.init(viewport);
    return true;
  }

  // ---- the message box's settings saved as they are picked -----------------------

  // A choice saved on the server one post at a time: a pick made while a save
  // is out only replaces the pick that waits, so the newest pick is the last
  // one sent. `send(value, newer)` answers a promise of true (saved) or
  // false, and asks `newer()` whether a pick waits before it tells the
  // person anything; on false with no newer pick waiting, `undo(confirmed)`
  // puts back the last value the server took.
  function Saver(confirmed, send, undo) {
    this.confirmed = confirmed;
    this.busy = false;
    this.waiting = null;
    this.send = send;
    this.undo = undo;
  }

  Saver.prototype.pick = function (value) {
    if (this.busy) {
      this.waiting = value;
      return;
    }
    this.post(value);
  };

  Saver.prototype.post = function (value) {
    var saver = this;
    saver.busy = true;
    saver.send(value, function () {
      return saver.waiting !== null;
    }).then(function (saved) {
      saver.busy = false;
      if (saved) saver.confirmed = value;
      if (saver.waiting !== null) {
        var next = saver.waiting;
        saver.waiting = null;
        saver.post(next);
      } else if (!saved) {
        saver.undo(saver.confirmed);
      }
    });
  };

  function formPost(address, fields, headers) {
    var all = { 'Content-Type': 'application/x-www-form-urlencoded' };
    Object.keys(headers || {}).forEach(function (name) {
      all[name] = headers[name];
    });
    return fetch(address, {
      method: 'POST',
      credentials: 'same-origin',
      keepalive: true,
      headers: all,
      body: new URLSearchParams(fields).toString()
    }).then(function (answer) {
      return answer.text().then(function (text) {
        return { answer: answer, text: text };
      });
    });
  }

  // The Sleep menu: a pick shows at once (the moon, the row's face label)
  // and is posted to the set's data-save address. Only an answer whose body
  // is the server's success toast counts as saved; anything else puts the
  // menu back and says why.
  var MOON = '<path d="M15.6 12.4A6.3 6.3 0 0 1 7.6 4.4a6.3 6.3 0 1 0 8 8z"/>';
  var SLEEP_SIGNED_OUT = 'You are signed out, so the sleep time was not saved. Reload the page and sign in.';
  var SLEEP_NOT_SAVED = 'The sleep time was not saved. Check the connection and try again.';
  var SLEEP_TOAST_MS = 6000;

  function showSleep(root, value) {
    var picked = null;
    root.querySelectorAll('.cset-item[role="menuitemradio"]').forEach(function (row) {
      var on = row.getAttribute('data-value') === value;
      row.setAttribute('aria-checked', on ? 'true' : 'false');
      if (on) picked = row;
    });
    var button = root.querySelector('.cset__btn');
    var face = button && button.querySelector('.cset__face');
    if (!picked || !face) return;
    var own = picked.querySelector('.cset-item__face .cset__label');
    var label = own ? own.textContent : '';
    var moon = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    moon.setAttribute('class', 'ui-ico');
    moon.setAttribute('viewBox', '0 0 20 20');
    moon.setAttribute('aria-hidden', 'true');
    moon.innerHTML = MOON;
    var text = document.createElement('span');
    text.className = 'cset__label';
    text.textContent = label;
    face.textContent = '';
    face.appendChild(moon);
    face.appendChild(text);
    button.setAttribute('aria-label', 'Sleep: ' + label);
  }

  function sendSleep(root, value, newer) {
    var address = root.getAttribute('data-save');
    return formPost(address, { sleep_after: value }).then(function (got) {
      var answer = got.answer;
      var saved = answer.ok && !answer.redirected && /^\s*<div\s+data-toast="success"[\s>]/.test(got.text);
      if (saved) {
        if (!newer()) serverToast(got.text.trim());
        return true;
      }
      if (newer()) return false;
      if (answer.redirected) failureToast(SLEEP_SIGNED_OUT, '', SLEEP_TOAST_MS);
      else if (!(/^\s*<div\s+data-toast="[^"]*"[\s>]/.test(got.text) && serverToast(got.text.trim())))
        failureToast(SLEEP_NOT_SAVED, 'HTTP status: ' + answer.status, SLEEP_TOAST_MS);
      return false;
    }, function () {
      if (!newer()) failureToast(SLEEP_NOT_SAVED, '', SLEEP_TOAST_MS);
      return false;
    });
  }

  // The Enter-key control: a pick rewrites every Enter-key control of the
  // page, the Send buttons' key hints and the tessaline-enter-key meta that
  // the message box's keys follow, and is saved as the viewer's preference
  // (a 204 is saved; otherwise the answer's first paragraph is shown).
  var ENTER_NOT_SAVED = 'The Enter-key choice was not saved. Check the connection and try again.';

  function showEnter(value) {
    var row = null;
    document.querySelectorAll('[data-cset="enter"] .cset-item[data-value]').forEach(function (item) {
      if (!row && item.getAttribute('data-value') === value) row = item;
    });
    if (!row) return;
    var hint = row.getAttribute('data-hint') || '';
    var brief = row.getAttribute('data-short') || hint;
    var kbd = row.getAttribute('data-kbd') || '';
    document.querySelectorAll('[data-cset="enter"]').forEach(function (set) {
      var label = set.hasAttribute('data-short') ? brief : hint;
      set.querySelectorAll('.cset__btn .cset__label, .enter-keys__static').forEach(function (el) {
        el.textContent = label;
      });
      var button = set.querySelector('.cset__btn');
      if (button) button.setAttribute('aria-label', 'Enter key: ' + hint + '. Change');
      set.querySelectorAll('.cset-item[role="menuitemradio"]').forEach(function (item) {
        item.setAttribute('aria-checked', item.getAttribute('data-value') === value ? 'true' : 'false');
      });
    });
    document.querySelectorAll('.xkr-composer__kbd').forEach(function (el) {
      el.textContent = kbd;
    });
    var meta = document.querySelector('meta[name="tessaline-enter-key"]');
    if (meta) meta.setAttribute('content', value);
  }

  function sendEnter(value, newer) {
    return formPost(href('preferences/enter-key'), { enter_key: value }, { 'X-Tessaline-Pref': 'in-place' }).then(
      function (got) {
        if (got.answer.status === 204) return true;
        if (!newer()) {
          var first = got.text.split(/\r?\n\s*\r?\n/)[0].trim();
          failureToast(first || ENTER_NOT_SAVED, 'HTTP status: ' + got.answer.status);
        }
        return false;
      },
      function () {
        if (!newer()) failureToast(ENTER_NOT_SAVED, '');
        return false;
      }
    );
  }

  // What each set showed when the page drew it, before any pick: the value
  // its saves fall back to. Read as each set arrives (dress).
  var savers = new WeakMap();
  var enterSaver = null;

  function checkedValue(root, fallback) {
    var row = root.querySelector('.cset-item[role="menuitemradio"][aria-checked="true"][data-value]');
    return row ? row.getAttribute('data-value') : fallback;
  }

  function watchChoices(scope) {
    var root = scope instanceof Element ? scope : document;
    root.querySelectorAll('[data-cset="sleep"][data-save]').forEach(function (set) {
      if (savers.has(set)) return;
      savers.set(set, new Saver(checkedValue(set, 'default'), function (value, newer) {
        return sendSleep(set, value, newer);
      }, function (confirmed) {
        showSleep(set, confirmed);
      }));
    });
    if (!enterSaver) {
      var meta = document.querySelector('meta[name="tessaline-enter-key"]');
      var drawn = document.querySelector('[data-cset="enter"]');
      if (drawn) enterSaver = new Saver(checkedValue(drawn, meta ? meta.getAttribute('content') : 'enter'), sendEnter, showEnter);
    }
  }

  document.addEventListener('cset:choose', function (event) {
    var set = event.target;
    var row = event.detail && event.detail.item;
    if (!(set instanceof Element) || !(row instanceof Element) || !row.hasAttribute('data-value')) return;
    var value = row.getAttribute('data-value');
    var kind = set.getAttribute('data-cset');
    if (kind === 'sleep' && set.hasAttribute('data-save')) {
      watchChoices(set);
      showSleep(set, value);
      savers.get(set).pick(value);
    } else if (kind === 'enter') {
      watchChoices(document);
      showEnter(value);
      if (enterSaver) enterSaver.pick(value);
    }
  });

  // An open view menu stays inside the window.
  function fitViewMenu(more) {
    var menu = more.querySelector('.view-switch__menu');
    if (!menu) return;
    menu.style.maxHeight = '';
    var room = window.innerHeight - menu.getBoundingClientRect().top - 8;
    menu.style.maxHeight = Math.max(0, room) + 'px';
  }
  document.addEventListener('toggle', function (event) {
    var more = event.target;
    if (more instanceof Element && more.matches('details.view-switch__more') && more.open) fitViewMenu(more);
  }, true);
  window.addEventListener('resize', function () {
    document.querySelectorAll('details.view-switch__more[open]').forEach(fitViewMenu);
  });

  // ---- the message box's key ---------------------------------------------------

  function messageBox() {
    var boxes = document.querySelectorAll('.xkr-composer__input');
    for (var i = 0; i < boxes.length; i++) {
      if (shown(boxes[i]) && !boxes[i].disabled) return boxes[i];
    }
    return null;
  }

  document.addEventListener('keydown', function (event) {
    if (event.defaultPrevented || event.isComposing) return;
    var escape = event.key === 'Escape' && !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey;
    var dot = event.key === '.' && (event.metaKey || event.ctrlKey) && !event.altKey && !event.shiftKey;
    if (!escape && !dot) return;
    if (escape) {
      if (anyDialogOpen()) return;
      // In focus mode Escape is the way out (islands/focus.js).
      if (window.morvaneFocus && window.morvaneFocus.canLeave()) return;
    }
    var box = messageBox();
    if (!box || document.activeElement === box) return;
    event.preventDefault();
    box.focus();
    var end = box.value.length;
    if (box.setSelectionRange) box.setSelectionRange(end, end);
  });

  // ---- the message box's draft, kept per session ---------------------------------

  // What the person types in a session's message box is kept in this tab's
  // session storage, which outlives a reload and a move to another address
  // but not the tab, under the machine's id of the session (the box's place
  // carries it as data-session-id), so that a rename keeps the draft. A box
  // drawn before the id is known keeps its draft under the session's name,
  // and the first drawing that knows the id takes it over. The server draws
  // the box empty: every drawing of it (a load, a move in place, the box
  // drawn again for a new status) puts the draft back, unless the box
  // already holds words. A send that went drops the draft; a refused send
  // leaves it. When the storage refuses a draft, the copies of
  // conversations kept for quick moves (pane-nav.js) give way to it; when
  // it still refuses (a draft of megabytes, storage turned off), the draft
  // is kept in this page's memory and the person is told once that a
  // reload would lose it.
  var DRAFT_PREFIX = 'tessaline-draft:';
  var PANE_COPY_PREFIX = 'cpane1:';
  var DRAFT_NOT_KEPT = 'This draft is too long to be kept if the page reloads. Send it or copy it somewhere safe.';
  var draftsInMemory = {};
  var draftWarned = {};
  var draftKeyOf = typeof WeakMap === 'function' ? new WeakMap() : null;

  function draftStore() {
    try {
      return window.sessionStorage || null;
    } catch (e) {
      return null;
    }
  }

  // The session's name in the box's send address (".../sessions/{name}/_prompt").
  function boxChannel(box) {
    var form = box.form || box.closest('form');
    var action = form ? form.getAttribute('action') || '' : '';
    var m = /\/sessions\/([^/?#]+)\/_prompt(?:[?#]|$)/.exec(action);
    return m ? m[1] : null;
  }

  function idDraftKey(id) {
    return DRAFT_PREFIX + linkBase() + '|id:' + id;
  }

  // By the name as it reads: an address may write it encoded or not.
  function nameDraftKey(channel) {
    var name = channel;
    try {
      name = decodeURIComponent(channel);
    } catch (e) {
      /* kept as written */
    }
    return DRAFT_PREFIX + linkBase() + '|name:' + name;
  }

  // The key of a box's draft, fixed for the box's life (a send that ends
  // after the page moved on still finds the draft it sent).
  function draftKey(box) {
    if (draftKeyOf && draftKeyOf.has(box)) return draftKeyOf.get(box);
    var place = box.closest('[data-session-id]');
    var id = place ? place.getAttribute('data-session-id') : '';
    var channel = boxChannel(box);
    var key = id ? idDraftKey(id) : channel ? nameDraftKey(channel) : null;
    if (key && draftKeyOf) draftKeyOf.set(box, key);
    return key;
  }

  function readDraft(key) {
    if (Object.prototype.hasOwnProperty.call(draftsInMemory, key)) return draftsInMemory[key];
    var store = draftStore();
    var text = null;
    try {
      text = store ? store.getItem(key) : null;
    } catch (e) {
      text = null;
    }
    return text;
  }

  function dropPaneCopies(store) {
    var copies = [];
    for (var i = 0; i < store.length; i++) {
      var name = store.key(i);
      if (name && name.indexOf(PANE_COPY_PREFIX) === 0) copies.push(name);
    }
    copies.forEach(function (name) {
      store.removeItem(name);
    });
    return copies.length > 0;
  }

  function storeDraft(store, key, text) {
    try {
      store.setItem(key, text);
      return true;
    } catch (e) {
      return false;
    }
  }

  function keepDraft(key, text) {
    var store = draftStore();
    if (!text) {
      delete draftsInMemory[key];
      try {
        if (store) store.removeItem(key);
      } catch (e) {
        /* nothing kept there */
      }
      return;
    }
    if (store && (storeDraft(store, key, text) || (dropPaneCopies(store) && storeDraft(store, key, text)))) {
      delete draftsInMemory[key];
      return;
    }
    draftsInMemory[key] = text;
    try {
      // An older copy would come back in place of the newer words.
      if (store) store.removeItem(key);
    } catch (e) {
      /* nothing kept there */
    }
    if (!draftWarned[key]) {
      draftWarned[key] = true;
      toast(DRAFT_NOT_KEPT, 'warning');
    }
  }

  function keepBoxDraft(box) {
    var key = draftKey(box);
    if (key && readDraft(key) !== (box.value || null)) keepDraft(key, box.value);
  }

  // The draft of a box whose session was known only by its name, taken
  // over by the session's id.
  function namedDraft(box, key) {
    var channel = boxChannel(box);
    var named = channel ? nameDraftKey(channel) : null;
    if (!named || named === key) return null;
    var text = readDraft(named);
    if (text) {
      keepDraft(key, text);
      keepDraft(named, '');
    }
    return text;
  }

  // Puts the session's draft back into a box drawn empty; a box that holds
  // words keeps them, and they become the draft.
  function restoreDraft(box) {
    var key = draftKey(box);
    if (!key) return;
    if (box.value) {
      keepBoxDraft(box);
      return;
    }
    var text = readDraft(key) || namedDraft(box, key);
    if (!text) return;
    box.value = text;
    try {
      box.setSelectionRange(text.length, text.length);
    } catch (e) {
      /* a box that keeps no selection */
    }
    announceInput(box);
  }

  function restoreDrafts(scope) {
    var root = scope && scope.querySelectorAll ? scope : document;
    root.querySelectorAll('.xkr-composer__input').forEach(restoreDraft);
  }

  // A send that went: its words are no longer a draft, unless the person
  // typed on since. A box of the same session drawn anew while the send
  // was out shows them as a draft: it empties too.
  function dropSentDraft(box, sent) {
    var key = draftKey(box);
    if (!key || readDraft(key) !== sent) return;
    keepDraft(key, '');
    document.querySelectorAll('.xkr-composer__input').forEach(function (other) {
      if (other === box || other.value !== sent || draftKey(other) !== key) return;
      other.value = '';
      announceInput(other);
    });
  }

  // The page follows a session renamed under it: a draft kept under the
  // old name goes with it.
  function moveNamedDraft(from, to) {
    var text = readDraft(nameDraftKey(from));
    if (!text) return;
    keepDraft(nameDraftKey(to), text);
    keepDraft(nameDraftKey(from), '');
  }

  document.addEventListener('input', function (event) {
    var box = event.target;
    if (box instanceof HTMLTextAreaElement && box.classList.contains('xkr-composer__input')) keepBoxDraft(box);
  });
  window.addEventListener('pagehide', function () {
    document.querySelectorAll('.xkr-composer__input').forEach(keepBoxDraft);
  });

  // ---- sending from the message box ----------------------------------------------

  // The message box's form is sent in place: the page keeps its state and
  // the live stream draws the turn. An empty box that is not asleep is not
  // posted; an asleep box may post empty (a wake). Every post, the asleep
  // box's too, asks for the in-place answers, so that a failure (a session
  // renamed meanwhile among them) comes back as one and never as the chat
  // page the script would take for a sent message. The answer's outcome
  // header says whether the message went, waits behind the running turn,
  // or woke the session (the page is then drawn again).
  var SEND_NOT_CONFIRMED = 'The tessaline did not confirm it was sent.';
  var SEND_QUEUED = 'Your message is queued behind the running turn.';
  var SEND_OFFLINE = 'The message was not sent. Check the connection and try again.';

  function composerBox(form) {
    return form instanceof HTMLFormElement && form.classList.contains('xkr-composer__form')
      ? form.querySelector('.xkr-composer__input')
      : null;
  }

  // The card of the message on its way, below the conversation.
  function sentCard(text) {
    var list = document.getElementById('chat-turns');
    if (!list || !list.parentNode) return null;
    var old = document.getElementById('chat-pending');
    if (old && old.parentNode) old.parentNode.removeChild(old);
    var card = document.createElement('article');
    card.id = 'chat-pending';
    card.className = 'chat-pending xkr-message xkr-message--chat xkr-message--user';
    card.setAttribute('data-xkr', 'message');
    var body = document.createElement('div');
    body.className = 'xkr-message__body';
    var span = document.createElement('span');
    span.className = 'chat-prompt__text';
    span.textContent = text.trim();
    body.appendChild(span);
    card.appendChild(body);
    var queued = document.getElementById('chat-queued');
    if (queued) queued.appendChild(card);
    else list.parentNode.insertBefore(card, list.nextSibling);
    return card;
  }

  // A message held behind the running turn, drawn the moment the machine
  // holds it: the person's words, the mark saying it waits, and Cancel.
  // The stream's own row for it takes this card's place when it comes
  // (chat-view.js), so the card is the machine's as soon as it can be.
  var HELD_MARK = 'Queued, sends when the current turn ends.';

  function heldCardOnPage(id) {
    var all = document.querySelectorAll('[data-held-id]');
    for (var i = 0; i < all.length; i++) {
      if (all[i].getAttribute('data-held-id') === id && !all[i].closest('#sse-landing')) return true;
    }
    return false;
  }

  // The held message's Cancel address beside the form's send address
  // (".../_prompt"); the id is the machine's and is written as one segment.
  function cancelAddress(form, id) {
    var action = form.getAttribute('action') || '';
    var cut = action.search(/[?#]/);
    var path = cut < 0 ? action : action.slice(0, cut);
    var rest = cut < 0 ? '' : action.slice(cut);
    if (!/\/_prompt$/.test(path)) return null;
    return path.replace(/\/_prompt$/, '/_queued/' + encodeURIComponent(id) + '/_cancel') + rest;
  }

  function heldCard(card, id, cancel) {
    var holder = document.createElement('div');
    holder.className = 'turn-card chat-turn';
    holder.setAttribute('data-held-id', id);
    holder.setAttribute('data-held-early', '1');
    card.className = 'xkr-message xkr-message--chat xkr-message--user';
    var actions = document.createElement('div');
    actions.className = 'xkr-message__actions';
    actions.setAttribute('style', 'justify-content:flex-end;opacity:1;margin-top:0;text-align:right');
    var mark = document.createElement('span');
    mark.className = 'xkr-message__meta';
    mark.textContent = HELD_MARK;
    var post = document.createElement('form');
    post.method = 'post';
    post.action = cancel;
    post.setAttribute('style', 'display:inline');
    var button = document.createElement('button');
    button.type = 'submit';
    button.className = 'xkr-message__action';
    button.textContent = 'Cancel';
    post.appendChild(button);
    actions.appendChild(mark);
    actions.appendChild(post);
    card.appendChild(actions);
    holder.appendChild(card);
    return holder;
  }

  function dropCard(card) {
    if (card && card.parentNode) card.parentNode.removeChild(card);
  }

  // Empties the box unless the person has typed something else since.
  function emptyBox(box, sent) {
    dropSentDraft(box, sent);
    if (box.value !== sent) return;
    box.value = '';
    announceInput(box);
  }

  // The failure's own words from an HTML answer, without the draft note.
  function failureWords(text) {
    try {
      var doc = new DOMParser().parseFromString(text, 'text/html');
      var el = doc.querySelector('.xkr-toast__title, .composer-error__why');
      var words = el ? (el.textContent || '').trim() : '';
      return words.replace(/\s*Your draft is still here\.$/, '');
    } catch (e) {
      return '';
    }
  }

  function sendFailed(card, words, status) {
    dropCard(card);
    failureToast(words || SEND_NOT_CONFIRMED, status ? 'HTTP status: ' + status : '');
  }

  function settleSend(form, box, sent, card, answer, text) {
    var outcome = answer.headers.get('x-tessaline-composer-outcome');
    if (outcome === 'woken') {
      dropCard(card);
      emptyBox(box, sent);
      if (window.morvanePaneNav && typeof window.morvanePaneNav.reload === 'function') window.morvanePaneNav.reload();
      else window.location.reload();
      return;
    }
    if (outcome === 'held' || outcome === 'queued') {
      emptyBox(box, sent);
      var heldId = answer.headers.get('x-tessaline-held-id');
      if (!card) {
        toast(SEND_QUEUED, 'info');
      } else if (!card.parentNode || (heldId && heldCardOnPage(heldId))) {
        // The stream's row drew the held card before this answer came.
        dropCard(card);
      } else {
        card.removeAttribute('id');
        var queued = document.getElementById('chat-queued');
        if (!queued) {
          queued = document.createElement('div');
          queued.id = 'chat-queued';
          queued.className = 'chat-turns xkr-thread';
          queued.setAttribute('data-xkr', 'thread');
          card.parentNode.insertBefore(queued, card);
        }
        var cancel = heldId ? cancelAddress(form, heldId) : null;
        if (cancel) queued.appendChild(heldCard(card, heldId, cancel));
        else {
          card.classList.add('chat-pending--waiting');
          queued.appendChild(card);
        }
      }
      permissionsChanged();
      return;
    }
    if (outcome !== null) {
      sendFailed(card, SEND_NOT_CONFIRMED, answer.status);
      return;
    }
    if (answer.status === 204) {
      emptyBox(box, sent);
      return;
    }
    if (answer.ok && answer.redirected) {
      var to = new URL(answer.url, window.location.href);
      if (/\/(clean|chat|focus)$/.test(to.pathname)) {
        emptyBox(box, sent);
        to.hash = 'latest';
        if (to.pathname === window.location.pathname && to.search === window.location.search) window.location.reload();
        else window.location.assign(to.toString());
        return;
      }
    }
    sendFailed(card, failureWords(text), answer.status);
  }

  document.addEventListener('submit', function (event) {
    var form = event.target;
    var box = composerBox(form);
    if (!box || event.defaultPrevented) return;
    var asleep = box.classList.contains('xkr-composer__input--sleep');
    event.preventDefault();
    if (form.hasAttribute('data-sending')) return;
    if (!asleep && !box.value.trim()) {
      toast('Type a message first.', 'warning');
      return;
    }
    // The fields are read now, while the submit is handled.
    var body = new URLSearchParams(new FormData(form)).toString();
    var sent = box.value;
    var headers = { 'Content-Type': 'application/x-www-form-urlencoded', 'X-Tessaline-Composer': 'in-place' };
    var card = sent.trim() ? sentCard(sent) : null;
    form.setAttribute('data-sending', '1');
    fetch(form.action, { method: 'POST', credentials: 'same-origin', headers: headers, body: body }).then(
      function (answer) {
        return answer.text().then(function (text) {
          form.removeAttribute('data-sending');
          settleSend(form, box, sent, card, answer, text);
        });
      },
      function () {
        form.removeAttribute('data-sending');
        dropCard(card);
        failureToast(SEND_OFFLINE, '');
      }
    );
  });

  // ---- Cancel of a held message, in place ------------------------------------------

  // A held message's Cancel (the card drawn on the send's answer and the
  // machine's own row alike) posts in place: the chat stays as it is, with
  // the words being typed in the message box, and only the card goes. The
  // button stays pressed while the post is out; a cancel the machine
  // refuses leaves the card and says why.
  var CANCEL_NOT_SENT = 'The message was not cancelled. Check the connection and try again.';
  var CANCEL_NOT_CONFIRMED = 'The message was not cancelled. Try cancelling again.';

  function heldCancelForm(form) {
    return form instanceof HTMLFormElement && !!form.closest('[data-held-id]') &&
      /\/_queued\/[^/?#]+\/_cancel(?:[?#]|$)/.test(form.getAttribute('action') || '');
  }

  // The card and, once it holds no other message, the queue below the turns.
  function withdrawHeld(form) {
    var card = form.closest('[data-held-id]');
    var queue = card ? card.closest('#chat-queued') : null;
    dropCard(card);
    if (queue && !queue.querySelector('[data-held-id], .chat-pending--waiting, .chat-pending--failed')) dropCard(queue);
    permissionsChanged();
  }

  // The refusal's own words from an HTML answer: a toast's title, or the
  // failure note's headline and reason.
  function cancelWords(text) {
    try {
      var doc = new DOMParser().parseFromString(text, 'text/html');
      var title = doc.querySelector('.xkr-toast__title');
      if (title) return (title.textContent || '').trim();
      var what = doc.querySelector('.composer-error__what');
      var why = doc.querySelector('.composer-error__why');
      return [what, why].map(function (el) {
        return el ? (el.textContent || '').trim().replace(/([^.!?])$/, '$1.') : '';
      }).filter(Boolean).join(' ');
    } catch (e) {
      return '';
    }
  }

  function cancelSettled(form, button, answer, text) {
    form.removeAttribute('data-cancelling');
    if (answer.status === 204 && !answer.redirected) {
      withdrawHeld(form);
      return;
    }
    if (button) button.disabled = false;
    failureToast(cancelWords(text) || CANCEL_NOT_CONFIRMED, 'HTTP status: ' + answer.status);
  }

  document.addEventListener('submit', function (event) {
    var form = event.target;
    if (event.defaultPrevented || !heldCancelForm(form) || !window.fetch) return;
    event.preventDefault();
    if (form.hasAttribute('data-cancelling')) return;
    var button = form.querySelector('button');
    form.setAttribute('data-cancelling', '1');
    if (button) button.disabled = true;
    fetch(form.action, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'X-Tessaline-Composer': 'in-place' }
    }).then(
      function (answer) {
        return answer.text().then(function (text) {
          cancelSettled(form, button, answer, text);
        });
      },
      function () {
        form.removeAttribute('data-cancelling');
        if (button) button.disabled = false;
        failureToast(CANCEL_NOT_SENT, '');
      }
    );
  });

  // The Interrupt button: a bodiless POST to the interrupt address, then
  // the page again whatever the answer; the button comes back only when the
  // request itself failed.
  function interruptAddress(button) {
    var named = button.getAttribute('form');
    if (named) {
      var target = document.getElementById(named);
      return target ? target.getAttribute('action') : null;
    }
    var form = button.closest('form');
    var action = form ? form.getAttribute('action') || '' : '';
    var cut = action.search(/[?#]/);
    var path = cut < 0 ? action : action.slice(0, cut);
    var rest = cut < 0 ? '' : action.slice(cut);
    var changed = path.replace(/\/_prompt$/, '/_interrupt');
    return changed === path ? null : changed + rest;
  }

  document.addEventListener('click', function (event) {
    var button = event.target instanceof Element ? event.target.closest('.xkr-composer__interrupt') : null;
    if (!button) return;
    event.preventDefault();
    if (button.disabled) return;
    var address = interruptAddress(button);
    if (!address) return;
    button.disabled = true;
    fetch(address, { method: 'POST', credentials: 'same-origin' }).then(
      function (answer) {
        // A page whose stream is live draws the stop as it comes, and keeps
        // the words the reply had written so far (the transcript has none of
        // them to draw again); any other page is drawn again.
        var root = document.getElementById('sse-root');
        if (answer.ok && root && root.getAttribute('data-sse-state') === 'live') return;
        window.location.reload();
      },
      function () {
        button.disabled = false;
        failureToast('The turn was not interrupted. Check the connection and try again.', '');
      }
    );
  });

  // ---- the message box follows the session's status -------------------------------

  // The server draws the message box for the status the session had when
  // the page was drawn: ready while it waits, executing (Interrupt, the
  // locked run settings, "thinking…") while a turn runs, asleep with Wake.
  // The live stream changes the status pill; when the pill's status asks for
  // another box than the one shown, the box is drawn again from a fresh pane
  // of this same address, so that a turn's running state ends with the turn
  // and a turn started elsewhere can be interrupted here. The person's text,
  // caret and focus stay.
  var BOX_FOR_STATUS = {
    starting: 'xkr-composer--executing',
    busy: 'xkr-composer--executing',
    running: 'xkr-composer--ready',
    sleeping: 'xkr-composer--asleep'
  };
  var BOX_VARIANTS = ['xkr-composer--ready', 'xkr-composer--executing', 'xkr-composer--asleep'];
  var boxAsk = null;
  // The pill's status the box was last asked for: each status the pill
  // moves to asks once. The mark is cleared whenever the pill moves on, so
  // that a status the pill held only for a moment (a stream that joins an
  // open upstream replays its older statuses first) cannot keep the box
  // from being asked for when the pill comes back to that status for real.
  var boxAskedFor = null;
  // The pill's status at the last look, to see it move.
  var boxPillSeen = null;

  function pillStatus() {
    var pill = document.querySelector('#status-pill .status-pill');
    if (!pill) return null;
    for (var i = 0; i < pill.classList.length; i++) {
      var m = /^status-pill--(.+)$/.exec(pill.classList[i]);
      if (m) return m[1];
    }
    return null;
  }

  function shownVariant(box) {
    for (var i = 0; i < BOX_VARIANTS.length; i++) if (box.classList.contains(BOX_VARIANTS[i])) return BOX_VARIANTS[i];
    return null;
  }

  function redrawBox() {
    var holder = document.querySelector('#detail .session-composer');
    var box = holder && holder.querySelector('.xkr-composer');
    var status = pillStatus();
    if (status !== boxPillSeen) {
      boxPillSeen = status;
      boxAskedFor = null;
    }
    var wanted = BOX_FOR_STATUS[status];
    if (!box || !wanted || shownVariant(box) === wanted || boxAsk || boxAskedFor === status) return;
    boxAskedFor = status;
    var address = location.pathname + location.search;
    var asked = (boxAsk = fetch(address, {
      headers: { 'X-Tessaline-Pane': '1' },
      credentials: 'same-origin',
      cache: 'no-store'
    })
      .then(function (answer) {
        return answer.ok ? answer.text() : null;
      })
      .then(function (text) {
        if (text === null || location.pathname + location.search !== address) return;
        var doc = new DOMParser().parseFromString(text, 'text/html');
        var template = doc.querySelector('template[data-tessaline-pane]');
        var fresh = template && template.content.querySelector('.session-composer');
        var here = document.querySelector('#detail .session-composer');
        if (!fresh || !here || !window.htmx) return;
        // The box is drawn again only when the fresh one is for another
        // status than the one shown (a status that moved on meanwhile asks
        // again at its own pill).
        var freshBox = fresh.querySelector('.xkr-composer');
        var hereBox = here.querySelector('.xkr-composer');
        if (!freshBox || !hereBox || shownVariant(freshBox) === shownVariant(hereBox)) return;
        var input = here.querySelector('.xkr-composer__input');
        var kept = input ? { value: input.value, focus: document.activeElement === input,
                             start: input.selectionStart, end: input.selectionEnd } : null;
        fresh.querySelectorAll('script').forEach(function (script) {
          script.remove();
        });
        var placed = document.importNode(fresh, true);
        here.replaceWith(placed);
        window.htmx.process(placed);
        if (window.TarnelUI && typeof window.TarnelUI.init === 'function') window.TarnelUI.init(placed);
        ['morvaneCsetMount', 'morvaneTalkMount'].forEach(function (name) {
          if (typeof window[name] !== 'function') return;
          try {
            window[name](placed);
          } catch (e) {
            console.warn(name + ' failed after the message box was drawn again.', e);
          }
        });
        var again = placed.querySelector('.xkr-composer__input');
        if (kept && again) {
          again.value = kept.value;
          announceInput(again);
          if (kept.focus) {
            again.focus();
            try {
              again.setSelectionRange(kept.start, kept.end);
            } catch (e) {
              /* a box that keeps no selection */
            }
          }
        }
      })
      .catch(function () {
        /* the box stays as drawn; the next status change asks again */
      })
      .then(function () {
        if (boxAsk === asked) boxAsk = null;
        // The status may have moved on while the box was asked for.
        redrawBox();
      }));
  }

  document.addEventListener('htmx:afterSettle', function (event) {
    var target = event.target;
    if (target instanceof Element && target.id === 'status-pill') redrawBox();
  });
  document.addEventListener('tessaline:pane-enter', function () {
    boxAskedFor = null;
    boxPillSeen = null;
    redrawBox();
  });

  // ---- the Enter key in the message box ------------------------------------------

  // What Enter does follows the tessaline-enter-key meta: "enter" (Enter
  // sends, Shift+Enter is a new line), "mod" (Cmd/Ctrl+Enter sends, Enter is
  // a new line) or "alt" (Enter sends, Alt/Option+Enter is a new line).
  // Cmd/Ctrl+Enter sends in every mode; nothing happens while an input
  // method composes; on a touch screen Return is always a new line.
  function enterMode() {
    var meta = document.querySelector('meta[name="tessaline-enter-key"]');
    var mode = meta ? meta.getAttribute('content') : 'enter';
    return mode === 'mod' || mode === 'alt' ? mode : 'enter';
  }

  function touchScreen() {
    return !!(window.matchMedia && window.matchMedia('(pointer: coarse)').matches);
  }

  function newLine(box) {
    var start = box.selectionStart;
    var end = box.selectionEnd;
    box.setRangeText('\n', start, end, 'end');
    announceInput(box);
  }

  function onEnter(event, box) {
    var mod = event.metaKey || event.ctrlKey;
    if (!mod && touchScreen()) return;
    var mode = enterMode();
    var send;
    if (mod) send = true;
    else if (mode === 'mod') send = false;
    else if (mode === 'alt') {
      if (event.altKey) {
        event.preventDefault();
        newLine(box);
        return;
      }
      send = !event.shiftKey;
    } else send = !event.shiftKey && !event.altKey;
    if (!send) return;
    event.preventDefault();
    if (!mod && !box.value.trim()) return;
    var form = box.form || box.closest('form');
    if (!form) return;
    if (typeof form.requestSubmit === 'function') form.requestSubmit();
    else form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  }

  // ---- completions: "/" for commands, "@" for sessions ---------------------------

  var COMPLETE_ROWS = 50;
  var complete = { lists: null, key: null, asking: null, box: null, word: null, rows: [], active: 0 };

  function currentChannel() {
    var meta = document.querySelector('meta[name="morvane-session"]');
    var channel = meta ? meta.getAttribute('data-channel') : '';
    return channel || '';
  }

  function completionBox(element) {
    return element instanceof HTMLTextAreaElement &&
      (element.classList.contains('xkr-composer__input') || element.name === 'initial_prompt');
  }

  // The word being typed at the caret when it starts with "/" or "@".
  function wordAtCaret(box) {
    var end = box.selectionStart;
    if (end !== box.selectionEnd) return null;
    var before = box.value.slice(0, end);
    var start = before.search(/\S*$/);
    var word = before.slice(start);
    if (word.length === 0 || (word[0] !== '/' && word[0] !== '@')) return null;
    if (word.slice(1).search(/[\/@]/) >= 0) return null;
    return { start: start, end: end, sigil: word[0], typed: word.slice(1) };
  }

  // The lists for this channel: the kept answer, except that while the
  // commands are not known yet a list that opens asks again.
  function askLists(channel, opening) {
    var key = channel;
    if (complete.key !== key) {
      complete.lists = null;
      complete.key = key;
    }
    if (complete.lists && (complete.lists.commands_known === true || !opening)) return Promise.resolve(complete.lists);
    if (complete.asking) return complete.asking;
    var address = href('completions') + (channel ? '?channel=' + encodeURIComponent(channel) : '');
    var asking = fetch(address, { credentials: 'same-origin', headers: { Accept: 'application/json' } })
      .then(function (answer) {
        if (!answer.ok) return null;
        return answer.json();
      })
      .then(function (lists) {
        if (!lists || typeof lists !== 'object') return null;
        if (complete.key === key) complete.lists = lists;
        return lists;
      })
      .catch(function () {
        return null;
      })
      .then(function (lists) {
        complete.asking = null;
        return lists;
      });
    complete.asking = asking;
    return asking;
  }

  function completionList() {
    var list = document.getElementById('composer-complete');
    if (list) return list;
    list = document.createElement('div');
    list.id = 'composer-complete';
    list.className = 'composer-complete';
    list.setAttribute('role', 'listbox');
    list.setAttribute('aria-label', 'Completions');
    list.hidden = true;
    document.body.appendChild(list);
    list.addEventListener('mousedown', function (event) {
      var row = event.target instanceof Element ? event.target.closest('[role="option"]') : null;
      if (!row) return;
      event.preventDefault();
      pickCompletion(Number(row.getAttribute('data-index')));
    });
    return list;
  }

  function closeCompletions() {
    var list = document.getElementById('composer-complete');
    if (list) list.hidden = true;
    if (complete.box) complete.box.removeAttribute('aria-activedescendant');
    complete.rows = [];
  }

  function rowsFor(word, lists) {
    var typed = word.typed.toLowerCase();
    var rows = [];
    if (word.sigil === '/') {
      (Array.isArray(lists.commands) ? lists.commands : []).forEach(function (command) {
        if (!command || typeof command.name !== 'string') return;
        if (command.name.toLowerCase().indexOf(typed) !== 0) return;
        rows.push({ text: '/' + command.name, desc: typeof command.desc === 'string' ? command.desc : '' });
      });
    } else {
      var own = currentChannel();
      (Array.isArray(lists.sessions) ? lists.sessions : []).forEach(function (channel) {
        if (typeof channel !== 'string' || channel === own) return;
        if (channel.toLowerCase().indexOf(typed) !== 0) return;
        rows.push({ text: '@' + channel, desc: 'Session' });
      });
    }
    return rows;
  }

  function emptyNote(word, lists) {
    if (word.typed) return null;
    if (word.sigil === '@') return 'No other sessions to mention.';
    if (lists.commands_known === true) return 'This session has no commands to offer.';
    return 'Claude Code lists its commands and skills after the session\u2019s first turn.';
  }

  function drawCompletions(box, word, lists) {
    var rows = rowsFor(word, lists);
    var note = rows.length === 0 ? emptyNote(word, lists) : null;
    if (rows.length === 0 && !note) {
      closeCompletions();
      return;
    }
    var list = completionList();
    list.textContent = '';
    complete.rows = rows.slice(0, COMPLETE_ROWS);
    complete.active = 0;
    complete.box = box;
    complete.word = word;
    complete.rows.forEach(function (row, i) {
      var option = document.createElement('div');
      option.id = 'composer-complete-' + i;
      option.className = 'composer-complete__row';
      option.setAttribute('role', 'option');
      option.setAttribute('data-index', String(i));
      option.setAttribute('aria-selected', i === 0 ? 'true' : 'false');
      var name = document.createElement('span');
      name.className = 'composer-complete__name';
      name.textContent = row.text;
      option.appendChild(name);
      if (row.desc) {
        var desc = document.createElement('span');
        desc.className = 'composer-complete__desc';
        desc.textContent = row.desc;
        option.appendChild(desc);
      }
      list.appendChild(option);
    });
    var more = rows.length - complete.rows.length;
    if (more > 0 || note) {
      var line = document.createElement('p');
      line.className = 'composer-complete__note';
      line.textContent = more > 0 ? more + ' more. Keep typing to narrow the list.' : note;
      list.appendChild(line);
    }
    var rect = box.getBoundingClientRect();
    list.style.left = Math.max(8, rect.left) + 'px';
    list.style.width = Math.max(200, Math.min(rect.width, 480)) + 'px';
    list.style.bottom = Math.max(8, window.innerHeight - rect.top + 4) + 'px';
    list.hidden = false;
    if (complete.rows.length) box.setAttribute('aria-activedescendant', 'composer-complete-0');
    else box.removeAttribute('aria-activedescendant');
  }

  function openCompletions(box) {
    var word = wordAtCaret(box);
    if (!word) {
      closeCompletions();
      return;
    }
    var channel = box.classList.contains('xkr-composer__input') ? currentChannel() : '';
    askLists(channel, !completionsShown()).then(function (lists) {
      if (!lists) {
        closeCompletions();
        return;
      }
      var now = wordAtCaret(box);
      if (!now || now.sigil !== word.sigil || document.activeElement !== box) return;
      drawCompletions(box, now, lists);
    });
  }

  function moveCompletion(step) {
    var n = complete.rows.length;
    if (!n) return;
    complete.active = (complete.active + step + n) % n;
    var list = document.getElementById('composer-complete');
    list.querySelectorAll('[role="option"]').forEach(function (option, i) {
      option.setAttribute('aria-selected', i === complete.active ? 'true' : 'false');
      if (i === complete.active) option.scrollIntoView({ block: 'nearest' });
    });
    complete.box.setAttribute('aria-activedescendant', 'composer-complete-' + complete.active);
  }

  function pickCompletion(index) {
    var row = complete.rows[index];
    var box = complete.box;
    var word = box ? wordAtCaret(box) : null;
    closeCompletions();
    if (!row || !word) return;
    var insert = row.text + ' ';
    box.setRangeText(insert, word.start, word.end, 'end');
    announceInput(box);
    box.focus();
  }

  function completionsShown() {
    var list = document.getElementById('composer-complete');
    return !!list && !list.hidden;
  }

  document.addEventListener('input', function (event) {
    if (completionBox(event.target) && event.isTrusted !== false) openCompletions(event.target);
  });

  document.addEventListener('focusout', function (event) {
    if (completionBox(event.target)) closeCompletions();
  });

  document.addEventListener('keydown', function (event) {
    var box = event.target;
    if (!completionBox(box)) return;
    if (event.isComposing || event.keyCode === 229) return;
    if (completionsShown()) {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        closeCompletions();
        return;
      }
      if (complete.rows.length && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
        event.preventDefault();
        moveCompletion(event.key === 'ArrowDown' ? 1 : -1);
        return;
      }
      if (complete.rows.length && (event.key === 'Tab' || (event.key === 'Enter' && !event.shiftKey && !event.altKey))) {
        event.preventDefault();
        pickCompletion(complete.active);
        return;
      }
    }
    if (event.key === 'Enter' && box.classList.contains('xkr-composer__input') && !event.defaultPrevented) {
      onEnter(event, box);
    }
  });

  // ---- the connection status line ----------------------------------------------

  // Puts the connection's status line where a person looks: on the message
  // box when the page has one, else beside the top bar's readout, else as a
  // card in a corner of the page.
  function placeStatus(line) {
    if (!(line instanceof Element)) return;
    line.classList.remove('app-status--composer', 'app-status--topbar', 'app-status--card');
    var composer = document.querySelector('.xkr-composer');
    var stats = document.getElementById('topbar-stats');
    if (composer && shown(composer)) {
      line.classList.add('app-status--composer');
      composer.insertBefore(line, composer.firstChild);
    } else if (stats) {
      line.classList.add('app-status--topbar');
      stats.parentNode.insertBefore(line, stats.nextSibling);
    } else {
      line.classList.add('app-status--card');
      document.body.appendChild(line);
    }
  }

  // ---- answers from reply widgets ----------------------------------------------

  function sending(form) {
    if (!form) return false;
    if (form.classList.contains('htmx-request') || form.hasAttribute('data-sending')) return true;
    var pending = document.getElementById('chat-pending');
    return !!pending && !pending.classList.contains('chat-pending--failed') && !pending.classList.contains('chat-pending--waiting');
  }

  function announceInput(box) {
    box.dispatchEvent(new Event('input', { bubbles: true }));
  }

  document.addEventListener('morvane-reply-action', function (event) {
    var detail = event.detail || {};
    var text = typeof detail.text === 'string' ? detail.text : '';
    if (!text.trim()) return;
    var box = document.querySelector('.xkr-composer__input');
    if (!box) {
      toast('This reply can only be answered from its session. Open the session and type it there.', 'warning');
      return;
    }
    var form = box.form || box.closest('form');
    var busy = sending(form);
    var draft = box.value;
    if (detail.mode === 'fill' || busy || !form) {
      box.value = draft.trim() ? draft.replace(/\s+$/, '') + '\n\n' + text : text;
      announceInput(box);
      box.focus();
      if (busy) toast('Another message is still sending, so this answer is in the message box. Press Send when it has gone.', 'info');
      return;
    }
    box.value = text;
    announceInput(box);
    try {
      if (typeof form.requestSubmit === 'function') form.requestSubmit();
      else form.submit();
    } finally {
      // The send has read the box by now (htmx and the browser both take a
      // form's fields while the submit event is handled): the draft goes back.
      box.value = draft;
      announceInput(box);
    }
  });

  // ---- permission labels -------------------------------------------------------

  // The requests this tab answered, with the answer ("allowed" or
  // "denied"): the machine's receipt names no one when the person answered
  // through this application, and the page that sent the answer knows it
  // was this person's. Kept for the tab (a reload says the same), the
  // newest ANSWERS_KEPT.
  var ANSWERS_KEY = 'tessaline:answered-here';
  var ANSWERS_KEPT = 200;
  function answersHere() {
    try {
      var kept = JSON.parse(window.sessionStorage.getItem(ANSWERS_KEY) || '[]');
      return Array.isArray(kept) ? kept : [];
    } catch (e) {
      return [];
    }
  }
  function answeredHere(request) {
    if (!request) return null;
    var kept = answersHere();
    for (var i = kept.length - 1; i >= 0; i--) {
      if (kept[i] && kept[i][0] === request) return kept[i][1];
    }
    return null;
  }
  function noteAnswer(request, action) {
    var kept = answersHere().filter(function (entry) {
      return entry && entry[0] !== request;
    });
    kept.push([request, action]);
    try {
      window.sessionStorage.setItem(ANSWERS_KEY, JSON.stringify(kept.slice(-ANSWERS_KEPT)));
    } catch (e) {
      /* a tab that keeps nothing: the labels keep the machine's words */
    }
  }
  // The request a card's answer form posts for: the last segment of its
  // address ("…/permissions/{request}").
  function answeredRequest(form) {
    var m = /\/permissions\/([^/?#]+)$/.exec(form.getAttribute('action') || '');
    if (!m) return null;
    try {
      return decodeURIComponent(m[1]);
    } catch (e) {
      return null;
    }
  }
  // Read off the answer's own request: by the time it ends, the card may
  // be gone from the page (the stream drew the cards again), and its events
  // with it.
  document.addEventListener('htmx:beforeRequest', function (event) {
    var form = event.detail && event.detail.elt;
    if (!(form instanceof Element) || !form.closest('.permission-card')) return;
    if (form.tagName !== 'FORM') form = form.closest('form');
    var xhr = event.detail.xhr;
    var request = form ? answeredRequest(form) : null;
    if (!request || !xhr || typeof xhr.addEventListener !== 'function') return;
    xhr.addEventListener('load', function () {
      if (xhr.status !== 200) return;
      var said = (xhr.responseText || '').trim();
      var action = said === '<p>Allowed once.</p>' ? 'allowed' : said === '<p>Denied.</p>' ? 'denied' : null;
      if (!action) return;
      noteAnswer(request, action);
      dressPermissions(document);
    });
  });

  function permissionText(span) {
    var allowed = span.getAttribute('data-permission-action') === 'allowed';
    var action = allowed ? 'allowed' : 'denied';
    var principal = span.getAttribute('data-permission-principal');
    var who;
    if (principal === 'auto') {
      who = 'auto';
    } else if (answeredHere(span.getAttribute('data-permission-request')) === action) {
      who = 'you';
    } else if (principal && (span.textContent || '').indexOf(action + ' by you') === 0) {
      // The server knew the viewer; the page does not, and keeps its word.
      who = 'you';
    } else {
      who = (span.getAttribute('data-permission-name') || '').trim() ||
        (span.getAttribute('data-permission-email') || '').trim() || 'another operator';
    }
    if (allowed) return 'allowed by ' + who + (span.getAttribute('data-permission-time') || '');
    var reason = span.getAttribute('data-permission-reason');
    if (!reason || !reason.trim()) reason = 'No reason was provided.';
    return 'denied by ' + who + ': ' + reason;
  }

  function escapeValue(value) {
    return window.CSS && CSS.escape ? CSS.escape(value) : value.replace(/["\\]/g, '\\$&');
  }

  function moveReceipt(row, span) {
    var id = span.getAttribute('data-tool-permission') || row.getAttribute('data-tool-permission');
    if (!id) return;
    var results = document.querySelectorAll('summary[data-tool-result="' + escapeValue(id) + '"]');
    var target = null;
    if (results.length === 1) {
      target = results[0];
    } else if (results.length > 1) {
      var request = span.getAttribute('data-permission-request');
      for (var i = 0; i < results.length; i++) {
        if (request && results[i].getAttribute('data-permission-request') === request) {
          target = results[i];
          break;
        }
      }
    }
    if (!target) return;
    var seq = row.getAttribute('data-seq');
    var already = target.querySelector('.event__permission');
    if (already) {
      if (seq && already.getAttribute('data-seq') === seq) row.remove();
      return;
    }
    if (seq) span.setAttribute('data-seq', seq);
    target.appendChild(document.createTextNode(' \u00b7 '));
    target.appendChild(span);
    row.remove();
    if (span.getAttribute('data-permission-action') !== 'allowed') {
      var details = target.parentElement;
      if (details && details.tagName === 'DETAILS') details.open = true;
      var role = target.querySelector('.event__tool-role');
      if (role) {
        role.textContent = 'denied';
        role.classList.add('event__tool-failed');
      }
    }
  }

  function dressPermissions(scope) {
    scope = scope && scope.querySelectorAll ? scope : document;
    scope.querySelectorAll('.event__permission').forEach(function (span) {
      var text = permissionText(span);
      if (span.textContent !== text) span.textContent = text;
    });
    document.querySelectorAll('.log-receipt--permission').forEach(function (row) {
      var span = row.querySelector('.event__permission');
      if (span && !span.closest('summary[data-tool-result]')) moveReceipt(row, span);
    });
  }

  // ---- tables and the model filter ---------------------------------------------

  function labelTables(scope) {
    scope = scope && scope.querySelectorAll ? scope : document;
    var tables = Array.prototype.slice.call(scope.querySelectorAll('.xkr-table-wrapper > .xkr-table'));
    // Rows swapped into a table: the table around them.
    var around = scope.closest ? scope.closest('.xkr-table-wrapper > .xkr-table') : null;
    if (around) tables.push(around);
    tables.forEach(function (table) {
      var heads = Array.prototype.map.call(table.querySelectorAll('thead tr:first-child > th'), function (th) {
        return th.textContent.trim();
      });
      table.querySelectorAll('tbody tr').forEach(function (tr) {
        Array.prototype.forEach.call(tr.children, function (cell, index) {
          if (cell.tagName === 'TD' && heads[index] && cell.getAttribute('data-label') !== heads[index]) {
            cell.setAttribute('data-label', heads[index]);
          }
        });
      });
    });
  }

  function filterModels(box) {
    var name = box.getAttribute('data-model-filter');
    if (!name) return;
    var scope = box.closest('form') || document;
    var select = scope.querySelector('select[name="' + escapeValue(name) + '"]') ||
      document.querySelector('select[name="' + escapeValue(name) + '"]');
    if (!select) return;
    var query = (box.value || '').trim().toLowerCase();
    // Only the options of the groups are filtered: the default and a kept
    // model outside the groups stay in view whatever is typed.
    select.querySelectorAll('optgroup > option').forEach(function (option) {
      option.hidden = !!query && !option.selected && option.value.toLowerCase().indexOf(query) < 0;
    });
    select.querySelectorAll('optgroup').forEach(function (group) {
      var left = Array.prototype.some.call(group.querySelectorAll('option'), function (option) {
        return !option.hidden;
      });
      group.hidden = !left;
    });
  }

  // The New session form's late picks: a model, effort or permission mode
  // changed while the harness controls are being fetched again is put back
  // after the swap when the new controls offer it, else named in the reset
  // line.
  var LATE_NAMES = ['model', 'effort', 'permission_mode'];
  var LATE_WORDS = { model: 'model', effort: 'effort', permission_mode: 'permission mode' };
  var latePicks = null;

  function harnessControlsOf(event) {
    var target = event.detail && event.detail.target;
    return target && target.id === 'harness-controls' ? target : null;
  }

  function pickValues(box) {
    var values = {};
    LATE_NAMES.forEach(function (name) {
      var control = box.querySelector('[name="' + name + '"]');
      if (control) values[name] = control.value;
    });
    return values;
  }

  document.addEventListener('htmx:beforeRequest', function (event) {
    var box = harnessControlsOf(event);
    if (box) latePicks = { sent: pickValues(box), late: {} };
  });

  document.addEventListener('htmx:beforeSwap', function (event) {
    var box = harnessControlsOf(event);
    if (!box || !latePicks) return;
    var now = pickValues(box);
    LATE_NAMES.forEach(function (name) {
      if (name in now && now[name] !== latePicks.sent[name]) latePicks.late[name] = now[name];
    });
  });

  document.addEventListener('htmx:afterSwap', function (event) {
    var box = harnessControlsOf(event);
    if (!box || !latePicks) return;
    var late = latePicks.late;
    latePicks = null;
    var items = [];
    LATE_NAMES.forEach(function (name) {
      if (!(name in late)) return;
      var value = late[name];
      var control = box.querySelector('[name="' + name + '"]');
      var offered = control && control.options && Array.prototype.some.call(control.options, function (option) {
        return option.value === value;
      });
      if (offered) {
        control.value = value;
        var around = control.closest('details');
        if (around) around.open = true;
      } else if (value !== '' && !(name === 'permission_mode' && value === 'default')) {
        items.push(LATE_WORDS[name] + ' \u201c' + value + '\u201d');
      }
    });
    if (!items.length) return;
    var line = box.querySelector('.create-session__reset');
    if (line) {
      line.textContent = line.textContent.replace(/\.$/, '') + ', ' + items.join(', ') + '.';
    } else {
      line = document.createElement('p');
      line.className = 'create-session__reset';
      line.setAttribute('role', 'status');
      line.textContent = 'Reset to default for this harness: ' + items.join(', ') + '.';
      box.insertBefore(line, box.firstChild);
    }
  });

  document.addEventListener('input', function (event) {
    var box = event.target instanceof Element ? event.target.closest('[data-model-filter]') : null;
    if (box) filterModels(box);
  });

  // ---- dressing what arrives -----------------------------------------------------

  function dress(scope) {
    restoreDrafts(scope);
    watchChoices(scope);
    enhanceTheme();
    dressPermissions(scope);
    labelTables(scope);
  }

  // The session head's family strip is followed by islands/kin.js, but
  // htmx drops the script elements of a swapped fragment; a head that
  // arrives by a swap (the chat page's late head) gets the file from this
  // page's own static folder here, once a page (kin.js follows later heads
  // on its own).
  var kinAsked = false;
  function runKin(root) {
    if (kinAsked || window.morvaneKin) return;
    if (!root.querySelector('nav.detail__family[data-kin]')) return;
    var own = document.querySelector('script[src*="/static/app.js"]');
    if (!own) return;
    var url;
    try {
      url = new URL(own.getAttribute('src'), location.href);
    } catch (e) {
      return;
    }
    if (url.origin !== location.origin) return;
    kinAsked = true;
    var fresh = document.createElement('script');
    fresh.src = url.origin + url.pathname.replace(/app\.js$/, 'islands/kin.js');
    fresh.async = false;
    document.head.appendChild(fresh);
  }

  document.addEventListener('htmx:afterSettle', function (event) {
    var scope = event.target instanceof Element ? event.target : document;
    dress(scope);
    runKin(document);
  });
  document.addEventListener('htmx:historyRestore', function () {
    dress(document);
  });
  document.addEventListener('tessaline:pane-enter', function () {
    dress(document);
  });

  window.TessalineApp = {
    version: 1,
    href: href,
    openPalette: openPalette,
    placeStatus: placeStatus,
    permissionsChanged: permissionsChanged,
    cardsPushing: cardsPushing,
    pushedCards: pushedCards,
    dress: dress
  };

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', function () {
      dress(document);
    });
  } else {
    dress(document);
  }
})();

/* TessalineEventSocket: an event source carried on a WebSocket. A browser
   gives one host six HTTP/1.1 connections, and an event source holds one for
   as long as it is open; a session page keeps two open (its chat's feed and
   its rail's watch), so a few such tabs left the next one no connection to
   load with. The web host answers the same stream addresses as WebSockets
   (a WebSocket takes no place in that pool) and sends the same event-stream
   text on them; this object reads it as an event source does and offers the
   event source's interface (`url`, `readyState`, `close`, `onopen`,
   `onmessage`, `onerror`, listeners by event name, `lastEventId` on each
   event), so the page's stream code and htmx's extension use it unchanged.
   Unlike an event source it never reconnects by itself: when the socket
   ends, it is closed and sends `error`, and its owner decides when to open
   another (every owner here already closes on the first error). Used on
   the web host's own pages (`TessalineEventSocket.usable()`); elsewhere the
   page keeps the plain event source. */
(function () {
  'use strict';
  if (window.TessalineEventSocket || typeof window.WebSocket !== 'function' || typeof window.EventTarget !== 'function') {
    return;
  }

  var CONNECTING = 0;
  var OPEN = 1;
  var CLOSED = 2;

  class TessalineEventSocket extends EventTarget {
    constructor(url) {
      super();
      var address = new URL(url, window.location.href);
      this.url = address.href;
      this.withCredentials = true;
      this.readyState = CONNECTING;
      this.onopen = null;
      this.onmessage = null;
      this.onerror = null;
      // The event being read: its name, data lines and the last id seen.
      this._buffer = '';
      this._name = '';
      this._data = null;
      this._lastId = '';
      address.protocol = address.protocol === 'https:' ? 'wss:' : 'ws:';
      address.hash = '';
      var self = this;
      var socket = new WebSocket(address.href);
      this._socket = socket;
      socket.onopen = function () {
        if (self.readyState !== CONNECTING) return;
        self.readyState = OPEN;
        self._emit(new Event('open'), 'onopen');
      };
      socket.onmessage = function (message) {
        if (self.readyState !== OPEN || typeof message.data !== 'string') return;
        self._read(message.data);
      };
      socket.onclose = function () {
        if (self.readyState === CLOSED) return;
        self.readyState = CLOSED;
        self._emit(new Event('error'), 'onerror');
      };
    }

    close() {
      if (this.readyState === CLOSED) return;
      this.readyState = CLOSED;
      try {
        this._socket.close();
      } catch (e) {
        /* closing a socket still opening may throw in older engines */
      }
    }

    _emit(event, handler) {
      this.dispatchEvent(event);
      var own = this[handler];
      if (typeof own === 'function') own.call(this, event);
    }

    // Event-stream text: lines end with CR LF, LF or CR; a line standing
    // alone at the end of a message waits for the rest of it, since a CR
    // may be followed by its LF in the next message.
    _read(text) {
      this._buffer += text;
      for (;;) {
        var match = /\r\n|\r|\n/.exec(this._buffer);
        if (!match) return;
        if (match[0] === '\r' && match.index === this._buffer.length - 1) return;
        var line = this._buffer.slice(0, match.index);
        this._buffer = this._buffer.slice(match.index + match[0].length);
        this._line(line);
        if (this.readyState !== OPEN) return;
      }
    }

    _line(line) {
      if (line === '') {
        this._dispatch();
        return;
      }
      if (line.charAt(0) === ':') return;
      var colon = line.indexOf(':');
      var field = colon < 0 ? line : line.slice(0, colon);
      var value = colon < 0 ? '' : line.slice(colon + 1);
      if (value.charAt(0) === ' ') value = value.slice(1);
      if (field === 'event') {
        this._name = value;
      } else if (field === 'data') {
        this._data = this._data === null ? value : this._data + '\n' + value;
      } else if (field === 'id') {
        if (value.indexOf('\u0000') < 0) this._lastId = value;
      }
    }

    _dispatch() {
      var name = this._name || 'message';
      var data = this._data;
      this._name = '';
      this._data = null;
      if (data === null) return;
      var event = new MessageEvent(name, { data: data, lastEventId: this._lastId, origin: window.location.origin });
      if (name === 'message') {
        this._emit(event, 'onmessage');
      } else {
        this.dispatchEvent(event);
      }
    }
  }

  TessalineEventSocket.CONNECTING = CONNECTING;
  TessalineEventSocket.OPEN = OPEN;
  TessalineEventSocket.CLOSED = CLOSED;
  TessalineEventSocket.prototype.CONNECTING = CONNECTING;
  TessalineEventSocket.prototype.OPEN = OPEN;
  TessalineEventSocket.prototype.CLOSED = CLOSED;
  // The web host answers its stream addresses as WebSockets and says so
  // on the pages it draws.
  TessalineEventSocket.usable = function () {
    var meta = document.querySelector('meta[name="tessaline-event-socket"]');
    return !!meta && meta.getAttribute('content') === '1';
  };
  window.TessalineEventSocket = TessalineEventSocket;
})();

/* tessalineSseLifecycle: the session event stream of the page, from the
   browser's side. It owns the one event source of the stream root
   (#sse-root): it opens it through htmx's server-sent-events extension with
   its own factory (set here, before the extension loads, so the extension
   keeps it), is the only thing that reopens it, resumes from a cursor (the
   last event id on hosted pages, else the transcript boundary) so that no
   row is lost or shown twice, backs off while the machine or the hub
   refuses, lets a hidden tab's stream go, and says the stream's state in
   one line on the message box. Other page scripts learn of stream facts
   through document events. */
(function () {
  'use strict';
  if (window.tessalineSseLifecycle) return;

  var HIDDEN_GRACE_MS = 20000;
  var SILENCE_RECEIPT_MS = 8000;
  var RETRY_MIN_MS = 1000;
  var RETRY_MAX_MS = 30000;
  var REFUSAL_RETRY_MIN_MS = 5000;
  var REFUSED_RETRY_WINDOW_MS = 30000;

  // Every event the session stream sends; each one that carries an id moves
  // the resume position, whether or not the page draws it.
  var EVENTS = ['hello', 'ready', 'events_dropped', 'drawn_already', 'stream_resume_gap', 'stream_refused',
    'account_update', 'stream_turn', 'stream', 'status_update', 'status_dot_update', 'cost_update', 'ctx_update',
    'piece', 'catchup_complete', 'goal_update', 'boundary', 'boundary_reset', 'boundary_rebase', 'session_renamed',
    'permissions_pushed', 'permissions_update'];

  var REPLACED = /stream_replaced|replaced by a newer view/;

  var s = {
    source: null,
    gen: 0,
    state: 'off',
    grace: null,
    retry: null,
    receipt: null,
    delay: RETRY_MIN_MS,
    lastDelay: RETRY_MIN_MS,
    line: null,
    refused: false,
    refusedWait: 0,
    pendingWait: 0,
    countNext: false,
    seen: null,
    stale: false,
    lines: {}
  };

  function root() {
    return document.getElementById('sse-root');
  }

  function hosted() {
    var meta = document.querySelector('meta[name="tessaline-link-base"]');
    return !!meta && (meta.getAttribute('content') || '') !== '/ui';
  }

  function visible() {
    return document.visibilityState !== 'hidden';
  }

  function number(text) {
    return /^\d+$/.test(String(text || '')) ? parseInt(text, 10) : null;
  }

  // ---- the cursor ------------------------------------------------------------

  function sinceIndex() {
    var r = root();
    var floor = r ? number(r.getAttribute('data-sse-since')) || 0 : 0;
    if (s.stale) return floor;
    var best = floor;
    var rows = document.querySelectorAll('li[data-seq]');
    for (var i = 0; i < rows.length; i++) {
      var seq = number(rows[i].getAttribute('data-seq'));
      if (seq !== null && seq + 1 > best) best = seq + 1;
    }
    if (s.seen !== null && s.seen + 1 > best) best = s.seen + 1;
    return best;
  }

  // The base address with `after` and `since` set, never appended.
  function address() {
    var r = root();
    var base = r && r.getAttribute('data-sse-base');
    if (!base) return null;
    var url = new URL(base, window.location.href);
    url.searchParams.delete('after');
    url.searchParams.delete('since');
    var position = r.getAttribute('data-sse-position');
    var since = null;
    if (hosted() && number(position) !== null) {
      url.searchParams.set('after', position);
    } else {
      since = sinceIndex();
      url.searchParams.set('since', String(since));
    }
    // The page's turn count holds where the page was drawn: a stream that
    // starts anywhere else, or after the page counted a turn, is not told it
    // (its prompts come bare and the copy script matches them).
    var list = document.getElementById('chat-turns');
    var turns = url.searchParams.get('turns');
    if (since === null || turns === null || url.searchParams.get('turns_from') !== String(since) ||
        !list || list.getAttribute('data-total-turns') !== turns) {
      url.searchParams.delete('turns');
      url.searchParams.delete('turns_from');
    }
    return url.pathname + url.search;
  }

  function notePosition(event) {
    var r = root();
    var id = event && event.lastEventId;
    if (r && hosted() && number(id) !== null) r.setAttribute('data-sse-position', id);
  }

  function noteSeen(data) {
    var match = /<li\b[^>]*\bdata-seq="(\d+)"/.exec(String(data || ''));
    if (!match) return;
    var seq = parseInt(match[1], 10);
    if (s.seen === null || seq > s.seen) s.seen = seq;
  }

  // ---- lines -----------------------------------------------------------------

  function placeLine(id) {
    var entry = s.lines[id];
    if (!entry) return;
    var line = document.getElementById(id);
    if (!line) {
      line = document.createElement('div');
      line.id = id;
      line.setAttribute('role', 'status');
      line.setAttribute('aria-live', 'polite');
      var span = document.createElement('span');
      span.className = 'conv-notice__text';
      line.appendChild(span);
      if (entry.reload) {
        var button = document.createElement('button');
        button.type = 'button';
        button.className = 'conv-notice__reload';
        button.textContent = 'Reload';
        button.addEventListener('click', function () {
          if (window.tessalinePane && typeof window.tessalinePane.refresh === 'function') {
            window.tessalinePane.refresh();
          } else {
            window.location.reload();
          }
        });
        line.appendChild(button);
      }
      window.requestAnimationFrame(function () {
        span.textContent = entry.text;
      });
    }
    var field = document.querySelector('.detail .xkr-composer__field') ||
      document.querySelector('.detail .xkr-composer__sleepbar');
    if (field) {
      line.className = 'conv-notice';
      if (field.firstChild !== line) field.insertBefore(line, field.firstChild);
    } else {
      line.className = 'sse-receipt';
      if (line.parentNode !== document.body || document.body.lastChild !== line) document.body.appendChild(line);
    }
  }

  function showLine(id, text, reload) {
    dropLine(id);
    s.lines[id] = { text: text, reload: !!reload };
    placeLine(id);
  }

  function dropLine(id) {
    delete s.lines[id];
    var line = document.getElementById(id);
    if (line) line.remove();
  }

  // ---- state and the receipt ---------------------------------------------------

  function trouble() {
    return window.tessalineTrouble || null;
  }

  function setState(state) {
    s.state = state;
    var r = root();
    if (r) r.setAttribute('data-sse-state', state);
    if ((state === 'connecting' || state === 'retrying') && visible()) {
      if (!s.receipt) s.receipt = window.setTimeout(receiptDue, SILENCE_RECEIPT_MS);
    } else {
      if (s.receipt) window.clearTimeout(s.receipt);
      s.receipt = null;
      dropLine('sse-receipt');
      if (trouble() && typeof trouble().ok === 'function') trouble().ok('stream');
    }
  }

  function receiptDue() {
    s.receipt = null;
    if (s.state === 'live' || s.state === 'paused' || s.state === 'off') return;
    var t = trouble();
    if (!s.line && t && typeof t.report === 'function') {
      t.report('stream', 'live stream: closed, reopening by itself (next try in ' +
        Math.round(s.lastDelay / 1000) + ' s)');
    } else {
      showLine('sse-receipt', s.line || 'Live updates interrupted. Reconnecting\u2026', false);
    }
  }

  // ---- opening and closing -----------------------------------------------------

  function open(url) {
    return new EventSource(url, { withCredentials: true });
  }

  // The session stream itself: on the web host's pages a WebSocket, which
  // takes no place among the browser's few connections to the host.
  function openStream(url) {
    var Socket = window.TessalineEventSocket;
    return Socket && Socket.usable() ? new Socket(url) : open(url);
  }

  // htmx's event-source factory: the session stream's address gets the one
  // source this module owns; any other address (a flow run's) is the
  // extension's.
  function factory(url) {
    var r = root();
    if (!r || url !== r.getAttribute('sse-connect')) return open(url);
    if (s.source) s.source.close();
    var source = openStream(url);
    // The extension's error handler would reopen the bare address without a
    // cursor: this module reconnects alone.
    Object.defineProperty(source, 'onerror', {
      configurable: true,
      get: function () { return null; },
      set: function () {}
    });
    s.source = source;
    wire(source);
    if (s.state !== 'connecting') setState('connecting');
    return source;
  }

  function detach(state) {
    if (s.source) s.source.close();
    s.source = null;
    var r = root();
    if (r) r.removeAttribute('sse-connect');
    setState(state);
  }

  function clearRetry() {
    if (s.retry) window.clearTimeout(s.retry);
    s.retry = null;
  }

  function connect() {
    var r = root();
    if (s.refused || !r || !r.getAttribute('data-sse-base') || !window.htmx) return;
    clearRetry();
    s.gen += 1;
    var url = address();
    r.setAttribute('sse-connect', url);
    r.setAttribute('data-sse-gen', String(s.gen));
    var swaps = r.querySelectorAll('[sse-swap]');
    for (var i = 0; i < swaps.length; i++) swaps[i].setAttribute('data-sse-gen', String(s.gen));
    var before = s.source;
    setState('connecting');
    window.htmx.process(r);
    if (!s.source || s.source === before) {
      setState('retrying');
      schedule();
    }
  }

  function schedule() {
    if (s.retry) return;
    var wait = s.delay;
    s.lastDelay = wait;
    s.delay = Math.min(s.delay * 2, RETRY_MAX_MS);
    s.pendingWait = s.countNext && visible() ? wait : 0;
    s.countNext = false;
    s.retry = window.setTimeout(function () {
      s.retry = null;
      if (!visible()) {
        s.pendingWait = 0;
        setState('paused');
        return;
      }
      s.refusedWait += s.pendingWait;
      s.pendingWait = 0;
      connect();
    }, wait);
  }

  function streamError(source) {
    if (source !== s.source) return;
    detach(visible() ? 'retrying' : 'paused');
    if (visible()) schedule();
  }

  function stopForGood(text) {
    s.refused = true;
    if (s.grace) window.clearTimeout(s.grace);
    s.grace = null;
    clearRetry();
    detach('off');
    showLine('sse-off', text, true);
  }

  // ---- refusals ----------------------------------------------------------------

  function refusal(name, data) {
    var parsed = null;
    try {
      parsed = JSON.parse(data);
    } catch (e) {
      parsed = null;
    }
    var code = name === 'stream_resume_gap' ? 'resume_gap'
      : parsed && typeof parsed.code === 'string' ? parsed.code : 'refused';
    var human = parsed && typeof parsed.human === 'string' ? parsed.human : String(data || '');
    if (REPLACED.test(String(data || ''))) {
      stopForGood('Live updates paused here because you opened this machine in more places. Reload to watch here.');
      return;
    }
    var source = s.source;
    if (code === 'resume_gap') {
      s.delay = RETRY_MIN_MS;
      var r = root();
      if (r) r.removeAttribute('data-sse-position');
      document.dispatchEvent(new CustomEvent('tessaline:stream-gap', { detail: { code: 'resume_gap' } }));
      streamError(source);
    } else if (code === 'live_streams') {
      s.line = human;
      s.delay = Math.max(s.delay, REFUSAL_RETRY_MIN_MS);
      streamError(source);
      if (visible()) showLine('sse-receipt', human, false);
    } else if (code === 'refused' && s.refusedWait < REFUSED_RETRY_WINDOW_MS) {
      s.countNext = true;
      streamError(source);
    } else {
      stopForGood(code === 'transcript_too_large' ? 'Live updates are off because this session is very large.'
        : human || 'Live updates are off for this session.');
    }
  }

  // ---- the stream's events -----------------------------------------------------

  function onNamed(event) {
    if (event.target !== s.source) return;
    notePosition(event);
    var name = event.type;
    var data = event.data;
    var r = root();
    var app = window.TessalineApp;
    if (name === 'hello' && app && app.cardsPushing) app.cardsPushing(false);
    if (name === 'permissions_pushed' && app && app.cardsPushing) app.cardsPushing(true);
    if (name === 'permissions_update' && app && app.pushedCards) app.pushedCards(data);
    if (name === 'hello' || name === 'ready') {
      s.line = null;
      s.refusedWait = 0;
      s.pendingWait = 0;
      if (name === 'ready') s.delay = RETRY_MIN_MS;
      dropLine('sse-receipt');
      setState('live');
    } else if (name === 'stream_refused' || name === 'stream_resume_gap') {
      refusal(name, data);
    } else if (name === 'boundary' || name === 'boundary_reset' || name === 'boundary_rebase') {
      var value = number(String(data || '').trim());
      if (value !== null && r) {
        if (name === 'boundary') {
          if (value > (number(r.getAttribute('data-sse-since')) || 0)) r.setAttribute('data-sse-since', String(value));
        } else {
          r.setAttribute('data-sse-since', String(value));
          s.seen = null;
          s.stale = true;
          if (name === 'boundary_reset') {
            showLine('sse-rewound', 'This conversation was rewound. Reload for its current history.', true);
            document.dispatchEvent(new CustomEvent('tessaline:rewound'));
          }
        }
      }
    } else if (name === 'piece') {
      var piece = null;
      try {
        piece = JSON.parse(data);
      } catch (e) {
        piece = null;
      }
      if (piece) document.dispatchEvent(new CustomEvent('tessaline:piece', { detail: piece }));
    } else if (name === 'stream_turn') {
      document.dispatchEvent(new CustomEvent('tessaline:stream-turn', { detail: number(data) }));
    } else if (name === 'session_renamed') {
      var renamed = null;
      try {
        renamed = JSON.parse(data);
      } catch (e) {
        renamed = null;
      }
      document.dispatchEvent(new CustomEvent('tessaline:session-renamed', { detail: renamed }));
    } else if (name === 'ctx_update') {
      if (window.htmx) window.htmx.trigger(document.body, 'tessaline-context');
    } else if (name === 'stream') {
      noteSeen(data);
      var empties = document.querySelectorAll('.session-empty');
      for (var i = 0; i < empties.length; i++) empties[i].remove();
      var box = document.querySelector('textarea[placeholder^="First instruction for "]');
      if (box) box.setAttribute('placeholder', 'Message ' + box.getAttribute('placeholder').slice(22));
    }
  }

  function onError(event) {
    var source = event.target;
    if (source !== s.source) return;
    var data = typeof event.data === 'string' ? event.data : '';
    if (data) {
      notePosition(event);
      if (REPLACED.test(data)) {
        stopForGood('Live updates paused here because you opened this machine in more places. Reload to watch here.');
        return;
      }
      var holder = document.createElement('template');
      holder.innerHTML = data;
      var note = holder.content.querySelector('.acct-note > span');
      if (note) s.line = note.textContent;
      document.dispatchEvent(new CustomEvent('tessaline:stream-gap', { detail: { code: 'error' } }));
    }
    streamError(source);
    if (s.line && visible() && !s.refused) showLine('sse-receipt', s.line, false);
  }

  function onOpen(event) {
    if (event.target !== s.source || hosted()) return;
    s.delay = RETRY_MIN_MS;
    setState('live');
  }

  function wire(source) {
    source.addEventListener('open', onOpen);
    source.addEventListener('error', onError);
    for (var i = 0; i < EVENTS.length; i++) source.addEventListener(EVENTS[i], onNamed);
  }

  // ---- hidden tabs ---------------------------------------------------------------

  function turnRunning() {
    if (document.querySelector('.xkr-composer--executing, .chat-pending')) return true;
    var pill = document.getElementById('status-pill');
    var text = pill ? pill.textContent.toLowerCase() : '';
    return text.indexOf('busy') >= 0 || text.indexOf('in turn') >= 0 || text.indexOf('starting') >= 0;
  }

  function armGrace() {
    var r = root();
    if (s.grace || !r || !r.getAttribute('data-sse-base') || r.getAttribute('data-sse-hold') === '1') return;
    s.grace = window.setTimeout(function () {
      s.grace = null;
      if (visible()) return;
      if (turnRunning()) {
        armGrace();
        return;
      }
      detach('paused');
    }, HIDDEN_GRACE_MS);
  }

  function becameVisible() {
    if (s.grace) window.clearTimeout(s.grace);
    s.grace = null;
    var rail = document.getElementById('rail-groups');
    if (rail && window.htmx) window.htmx.trigger(rail, 'refreshRail');
    var r = root();
    if (s.refused || !r || !r.getAttribute('data-sse-base')) return;
    if (s.source && s.source.readyState !== EventSource.CLOSED) return;
    s.delay = RETRY_MIN_MS;
    connect();
  }

  document.addEventListener('visibilitychange', function () {
    if (visible()) {
      becameVisible();
    } else {
      if (s.receipt) window.clearTimeout(s.receipt);
      s.receipt = null;
      armGrace();
    }
  });
  window.addEventListener('pagehide', function () {
    detach('paused');
  });
  window.addEventListener('pageshow', function (event) {
    if (event.persisted && visible()) becameVisible();
  });
  document.addEventListener('resume', function () {
    if (visible()) becameVisible();
  });
  document.addEventListener('prerenderingchange', function () {
    if (visible()) becameVisible();
  });

  // ---- panes, other reads, settles -------------------------------------------------

  function reset() {
    clearRetry();
    if (s.grace) window.clearTimeout(s.grace);
    if (s.receipt) window.clearTimeout(s.receipt);
    s.grace = null;
    s.receipt = null;
    s.delay = RETRY_MIN_MS;
    s.line = null;
    s.refused = false;
    s.refusedWait = 0;
    s.pendingWait = 0;
    s.countNext = false;
    s.seen = null;
    s.stale = false;
  }

  document.addEventListener('tessaline:pane-leave', function () {
    var r = root();
    if (r) r.setAttribute('data-sse-since', String(sinceIndex()));
    detach('off');
    dropLine('sse-receipt');
    dropLine('sse-rewound');
    dropLine('sse-off');
    reset();
  });
  document.addEventListener('tessaline:pane-enter', function (event) {
    var r = root();
    if (!r || !r.getAttribute('data-sse-base')) {
      setState('off');
      return;
    }
    if (event.detail && event.detail.cached) {
      connect();
    } else if (s.source && s.source.readyState !== EventSource.CLOSED) {
      setState('connecting');
    } else {
      setState('retrying');
      schedule();
    }
    if (!visible()) armGrace();
  });
  document.addEventListener('tessaline:reconnected', function (event) {
    var source = event.detail && event.detail.source;
    if (source === 'stream' || s.state !== 'retrying' || !visible() || s.refused) return;
    s.delay = RETRY_MIN_MS;
    connect();
  });
  document.addEventListener('htmx:afterSettle', function () {
    for (var id in s.lines) placeLine(id);
  });
  document.addEventListener('htmx:beforeRequest', function (event) {
    var elt = event.detail && event.detail.elt;
    if (!visible() && elt && elt.id === 'pending-permissions') event.preventDefault();
  });

  if (window.htmx) window.htmx.createEventSource = factory;
  if (!visible()) {
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', armGrace);
    } else {
      armGrace();
    }
  }

  window.tessalineSseLifecycle = {
    HIDDEN_GRACE_MS: HIDDEN_GRACE_MS,
    SILENCE_RECEIPT_MS: SILENCE_RECEIPT_MS,
    RETRY_MIN_MS: RETRY_MIN_MS,
    RETRY_MAX_MS: RETRY_MAX_MS,
    REFUSAL_RETRY_MIN_MS: REFUSAL_RETRY_MIN_MS,
    REFUSED_RETRY_WINDOW_MS: REFUSED_RETRY_WINDOW_MS,
    factory: factory,
    address: address,
    connect: connect,
    // Drops the connection as a failed network would: the stream reopens
    // by itself from its cursor.
    cut: function () {
      if (s.source) streamError(s.source);
    },
    state: function () { return s.state; },
    source: function () { return s.source; }
  };
})();

// The Clean up page: the select-all box, the count, the buttons that need a
// ticked session, the Delete question's count, and the rail refreshed after
// each action (rather than at its next poll). The list follows the
// machine's sessions as the rail does: whenever the rail draws a changed
// list (railChanged), the list of the filter shown is asked for again and,
// when what it says differs (its summary, the "more sessions" line, its
// rows), drawn anew with the ticked rows still ticked.
(function () {
  function sync() {
    var form = document.getElementById('cleanup-form');
    if (!form) return;
    var rows = form.querySelectorAll('input[data-cleanup-row]');
    var checked = 0;
    for (var i = 0; i < rows.length; i++) if (rows[i].checked) checked++;
    var all = form.querySelector('[data-cleanup-all]');
    if (all) {
      all.checked = rows.length > 0 && checked === rows.length;
      all.indeterminate = checked > 0 && checked < rows.length;
    }
    var count = form.querySelector('[data-cleanup-count]');
    if (count) count.textContent = checked === 0 ? 'None selected' : checked + ' selected';
    var buttons = form.querySelectorAll('[data-cleanup-action]');
    for (var j = 0; j < buttons.length; j++) buttons[j].disabled = checked === 0;
    var del = form.querySelector('[data-cleanup-delete]');
    if (del) del.setAttribute('hx-confirm', checked === 1 ? 'Delete 1 session?' : 'Delete ' + checked + ' sessions?');
  }

  document.addEventListener('change', function (event) {
    var target = event.target;
    var form = target && target.closest && target.closest('#cleanup-form');
    if (!form) return;
    if (target.hasAttribute('data-cleanup-all')) {
      var rows = form.querySelectorAll('input[data-cleanup-row]');
      for (var i = 0; i < rows.length; i++) rows[i].checked = target.checked;
    }
    sync();
  });
  document.addEventListener('DOMContentLoaded', sync);
  document.addEventListener('htmx:afterSettle', sync);
  document.addEventListener('htmx:afterRequest', function (event) {
    var elt = event.detail && event.detail.elt;
    if (!elt || !elt.hasAttribute || !elt.hasAttribute('data-cleanup-action')) return;
    var rail = document.getElementById('rail-groups');
    if (rail && window.htmx) window.htmx.trigger(rail, 'refreshRail');
  });

  // What a drawn list says, ticks and counts aside.
  function said(root) {
    var parts = [];
    var pick = root.querySelectorAll('.cleanup__summary, .cleanup__hidden, #cleanup-rows');
    for (var i = 0; i < pick.length; i++) parts.push(pick[i].textContent.replace(/\s+/g, ' ').trim());
    var rows = root.querySelectorAll('input[data-cleanup-row]');
    for (var j = 0; j < rows.length; j++) parts.push(rows[j].value);
    return parts.join('|');
  }

  var asking = false;
  var askAgain = false;
  function follow() {
    var list = document.getElementById('cleanup-list');
    var filter = document.getElementById('cleanup-filter');
    if (!list || !filter || !window.fetch) return;
    if (asking || filter.classList.contains('htmx-request') || list.querySelector('.htmx-request') || document.querySelector('[data-cleanup-action].htmx-request')) {
      askAgain = true;
      return;
    }
    var address = new URL(filter.getAttribute('hx-get') || '', location.href);
    new FormData(filter).forEach(function (value, name) {
      if (typeof value === 'string') address.searchParams.append(name, value);
    });
    asking = true;
    fetch(address.pathname + address.search, { credentials: 'same-origin', headers: { 'HX-Request': 'true' } })
      .then(function (answer) {
        return answer.ok ? answer.text() : null;
      })
      .then(function (html) {
        asking = false;
        var now = document.getElementById('cleanup-list');
        if (html !== null && now === list) {
          var fresh = document.createElement('div');
          fresh.innerHTML = html;
          if (said(fresh) !== said(list)) {
            var ticked = {};
            list.querySelectorAll('input[data-cleanup-row]').forEach(function (row) {
              if (row.checked) ticked[row.value] = true;
            });
            list.innerHTML = html;
            if (window.htmx && typeof window.htmx.process === 'function') window.htmx.process(list);
            list.querySelectorAll('input[data-cleanup-row]').forEach(function (row) {
              if (ticked[row.value]) row.checked = true;
            });
            sync();
          }
        }
        if (askAgain) {
          askAgain = false;
          follow();
        }
      }, function () {
        asking = false;
      });
  }
  document.addEventListener('railChanged', follow);
  sync();
})();

// The changes view: a link into the working-tree diff opens that file's
// row and every disclosure around it, then scrolls it to the top. The click
// is not cancelled, so the browser also moves to the fragment.
(function () {
  function reveal(id) {
    if (!id) return;
    var el = document.getElementById(id);
    if (!el || !el.classList.contains('changes__file')) return;
    for (var node = el; node; node = node.parentElement) {
      if (node.tagName === 'DETAILS') node.open = true;
    }
    el.scrollIntoView({ block: 'start' });
  }
  document.addEventListener('click', function (event) {
    var link = event.target && event.target.closest ? event.target.closest('a[data-change-diff]') : null;
    if (!link) return;
    var href = link.getAttribute('href') || '';
    var hash = href.indexOf('#');
    if (hash >= 0) reveal(href.slice(hash + 1));
  });
  if (location.hash.length > 1) reveal(location.hash.slice(1));
})();
