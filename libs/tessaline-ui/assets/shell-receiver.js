/* A page shown inside a window of the platform's desktop talks to the desktop
   through window messages. This script is the page's side of that talk; a
   page that is its own top window does nothing here.

   From the desktop: "morvane:shell" {embedded, theme, accent, tokens, open,
   audio}. Only a message from the parent window, from a trusted origin (this
   page's own, and each word of the morvane-shell-origins meta that is an
   exact http(s) origin), that passes every check below is taken; anything
   else is ignored whole. Taken, it puts the desktop's theme and colours on
   the root (data-morvane-shell="1", data-theme, the listed custom
   properties) and fires the window event morvane:shell:change.

   To the desktop: "morvane:shell:ready" at start and on every pageshow;
   "morvane:shell:session" with the session on screen whenever that changes;
   "morvane:shell:key" for the desktop's own shortcuts, caught before the
   page sees them while the desktop is of another origin.

   Nothing received is inserted as markup. Exposes MorvaneShellReceiver.
   Run in the head, not deferred. */
(function () {
  'use strict';
  if (window.MorvaneShellReceiver) return;
  if (window.parent === window) return;

  var root = document.documentElement;
  var parentWindow = window.parent;

  // ---- trusted origins -------------------------------------------------------

  function trustedOrigins() {
    var list = [location.origin];
    var meta = document.querySelector('meta[name="morvane-shell-origins"]');
    var words = meta ? (meta.getAttribute('content') || '').split(/\s+/) : [];
    for (var i = 0; i < words.length; i++) {
      var word = words[i];
      if (!word) continue;
      try {
        var url = new URL(word);
        if ((url.protocol === 'http:' || url.protocol === 'https:') && url.origin === word && list.indexOf(word) < 0) {
          list.push(word);
        }
      } catch (e) {
        /* not an address: not trusted */
      }
    }
    return list;
  }

  var trusted = trustedOrigins();

  function post(message) {
    for (var i = 0; i < trusted.length; i++) {
      try {
        parentWindow.postMessage(message, trusted[i]);
      } catch (e) {
        /* a parent that went away */
      }
    }
  }

  // ---- checking a message ------------------------------------------------------

  var TOKENS = [
    '--org-accent', '--vy-accent', '--vy-accent-hi', '--vy-accent-bg', '--vy-on-accent', '--vy-bg', '--vy-surface',
    '--vy-surface-hi', '--vy-text', '--vy-text-dim', '--vy-text-muted', '--vy-border', '--vy-border-subtle',
    '--vy-border-strong', '--fold-face', '--fold-turn', '--fold-deep', '--fold-kraft', '--fold-crease'
  ];
  var BANNED_WORDS = ['inherit', 'initial', 'unset', 'revert', 'revert-layer', 'currentcolor'];
  var BANNED_PIECES = [';', '{', '}', '\\', 'url(', 'var(', 'env(', 'attr('];

  function isColour(value) {
    if (typeof value !== 'string' || value.length === 0 || value.length > 256) return false;
    var lower = value.toLowerCase();
    for (var i = 0; i < BANNED_PIECES.length; i++) {
      if (lower.indexOf(BANNED_PIECES[i]) >= 0) return false;
    }
    if (BANNED_WORDS.indexOf(lower.trim()) >= 0) return false;
    return !!(window.CSS && CSS.supports && CSS.supports('color', value));
  }

  function plainObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // The accepted record, or null.
  function check(data) {
    if (!plainObject(data) || data.type !== 'morvane:shell' || data.version !== 1) return null;
    if (data.embedded !== true) return null;
    if (data.theme !== 'light' && data.theme !== 'dark') return null;
    if (!isColour(data.accent)) return null;
    if (!plainObject(data.tokens)) return null;
    var tokens = {};
    for (var i = 0; i < TOKENS.length; i++) {
      var name = TOKENS[i];
      if (!Object.prototype.hasOwnProperty.call(data.tokens, name)) continue;
      if (!isColour(data.tokens[name])) return null;
      tokens[name] = data.tokens[name];
    }
    return { type: 'morvane:shell', version: 1, embedded: true, theme: data.theme, accent: data.accent, tokens: tokens };
  }

  function keptAudio(data) {
    var audio = data && data.audio;
    if (!plainObject(audio) || audio.version !== 1 || typeof audio.session !== 'string') return null;
    return { version: 1, session: audio.session };
  }

  // ---- applying ---------------------------------------------------------------

  var record = null;
  var audioOffered = false;
  var original = {}; // token name -> inline value before the first message ('' when none)
  var applied = {}; // token name -> value this script put there

  function lookLinked() {
    return !!document.querySelector('link[rel="stylesheet"][data-morvane-look]');
  }

  // The tokens to write: the accepted ones, with the accent as --org-accent
  // unless the page links an organisation look, whose sheet names it.
  function wanted() {
    var out = {};
    if (!record) return out;
    for (var name in record.tokens) out[name] = record.tokens[name];
    if (lookLinked()) delete out['--org-accent'];
    else out['--org-accent'] = record.accent;
    return out;
  }

  var writing = false;

  function write() {
    if (!record) return;
    writing = true;
    try {
      var next = wanted();
      for (var name in applied) {
        if (Object.prototype.hasOwnProperty.call(next, name)) continue;
        if (original[name]) root.style.setProperty(name, original[name]);
        else root.style.removeProperty(name);
        delete applied[name];
      }
      for (var token in next) {
        if (!Object.prototype.hasOwnProperty.call(original, token)) original[token] = root.style.getPropertyValue(token);
        if (root.style.getPropertyValue(token) !== next[token]) root.style.setProperty(token, next[token]);
        applied[token] = next[token];
      }
      if (root.getAttribute('data-morvane-shell') !== '1') root.setAttribute('data-morvane-shell', '1');
      if (root.getAttribute('data-theme') !== record.theme) root.setAttribute('data-theme', record.theme);
    } finally {
      writing = false;
    }
  }

  function readyMessage() {
    var message = { type: 'morvane:shell:ready', version: 1 };
    if (audioOffered) {
      message.audio = true;
      message.audioVersion = 1;
    }
    return message;
  }

  function accept(data) {
    var next = check(data);
    if (!next) return;
    var hadAudio = !!(record && record.audio);
    if (audioOffered) {
      var audio = keptAudio(data);
      if (audio) next.audio = audio;
    }
    record = next;
    write();
    if (hadAudio && !record.audio) post(readyMessage());
    var detail = JSON.parse(JSON.stringify(record));
    window.dispatchEvent(new CustomEvent('morvane:shell:change', { detail: detail }));
  }

  window.addEventListener('message', function (event) {
    if (event.source !== parentWindow) return;
    if (trusted.indexOf(event.origin) < 0) return;
    try {
      accept(event.data);
    } catch (e) {
      /* a message that fails a check is ignored */
    }
  });

  // Whatever else changes the root (the theme script following the system,
  // a swap), the desktop's choice is put back.
  if (window.MutationObserver) {
    new MutationObserver(function () {
      if (!writing) write();
    }).observe(root, { attributes: true, attributeFilter: ['data-theme', 'style', 'data-morvane-shell'] });
  }

  try {
    if (new URLSearchParams(location.search).get('morvane_shell') === '1' && !record) {
      root.setAttribute('data-morvane-shell', 'pending');
    }
  } catch (e) {
    /* an address without a readable query */
  }

  // ---- ready ------------------------------------------------------------------

  post(readyMessage());
  window.addEventListener('pageshow', function () {
    post(readyMessage());
  });

  // ---- the session on screen --------------------------------------------------

  var sawSession = false;
  var lastSession = null;

  function sessionMessage() {
    var meta = document.querySelector('meta[name="morvane-session"]');
    if (meta) sawSession = true;
    if (!sawSession && !document.querySelector('meta[name="morvane-tessaline"]')) return null;
    return {
      type: 'morvane:shell:session',
      version: 1,
      channel: meta ? meta.getAttribute('data-channel') : null,
      name: meta ? meta.getAttribute('data-name') : null
    };
  }

  var queued = false;

  function reportSession() {
    queued = false;
    // Not before the document is read: its session meta may still be coming.
    if (document.readyState === 'loading') return;
    var message = sessionMessage();
    if (!message) return;
    var key = JSON.stringify([message.channel, message.name]);
    if (key === lastSession) return;
    lastSession = key;
    post(message);
  }

  function soon() {
    if (queued) return;
    queued = true;
    Promise.resolve().then(reportSession);
  }

  if (document.readyState !== 'loading') soon();
  document.addEventListener('DOMContentLoaded', soon);
  window.addEventListener('load', soon);
  ['htmx:afterSwap', 'htmx:afterSettle', 'htmx:historyRestore'].forEach(function (name) {
    document.addEventListener(name, soon);
  });
  ['popstate', 'hashchange', 'pageshow'].forEach(function (name) {
    window.addEventListener(name, soon);
  });
  ['pushState', 'replaceState'].forEach(function (name) {
    var original = history[name];
    if (typeof original !== 'function') return;
    history[name] = function () {
      var result = original.apply(this, arguments);
      soon();
      return result;
    };
  });
  function watchElements() {
    if (!window.MutationObserver) return;
    new MutationObserver(soon).observe(document, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['name', 'data-channel', 'data-name']
    });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watchElements);
  else watchElements();

  // ---- the desktop's keys -----------------------------------------------------

  var MAC = /Mac|iPhone|iPad/.test(navigator.platform || '') ||
    /mac/i.test((navigator.userAgentData && navigator.userAgentData.platform) || '');

  function parentReadable() {
    try {
      return !!parentWindow.document;
    } catch (e) {
      return false;
    }
  }

  function isTalk(event) {
    if (!event || event.code !== 'Space' || !event.shiftKey || event.altKey) return false;
    return MAC ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
  }

  function keyOf(event) {
    if (event.getModifierState && event.getModifierState('AltGraph')) return null;
    if (event.metaKey && event.ctrlKey) return null;
    if (event.ctrlKey && !event.metaKey && !event.altKey && event.code === 'Backquote') {
      return event.shiftKey ? 'switch-back' : 'switch';
    }
    if (event.ctrlKey && event.altKey && !event.metaKey && event.code === 'KeyD') return 'desk';
    if (isTalk(event)) return 'talk';
    return null;
  }

  function postKey(key) {
    post({ type: 'morvane:shell:key', version: 1, key: key });
  }

  var switching = false;

  if (!parentReadable()) {
    window.addEventListener('keydown', function (event) {
      var key = keyOf(event);
      if (!key) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.repeat && (key === 'desk' || key === 'talk')) return;
      if (key === 'switch' || key === 'switch-back') switching = true;
      postKey(key);
    }, true);
    window.addEventListener('keyup', function (event) {
      if (!switching || event.key !== 'Control') return;
      switching = false;
      postKey('release');
    }, true);
  }

  window.MorvaneShellReceiver = {
    version: 1,
    sendTalkKey: function (event) {
      if (event === undefined || event === null || isTalk(event)) postKey('talk');
    },
    advertiseAudio: function () {
      audioOffered = true;
      post(readyMessage());
    }
  };
})();
