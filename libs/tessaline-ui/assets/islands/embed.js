/* The embedded document (html[data-tessaline-embed="1"], the chat-only view
   shown inside another page's frame, and its focus mode).

   1. The microphone: data-embed-mic on the root says who decides who may use
      it: "standalone" (this page is the top window), "desktop" (the top
      page, one or two frames up, has a microphone referee), "own-referee"
      (this page installed one that knows of no frames), or "none".
   2. Links: a link to this same page stays in the embed (outside focus mode
      it gains embed=1); every other http(s) link opens outside the frame: a
      session of this machine through the desktop when it offers that, else
      a new tab.
   3. Forms posted under this session's own address keep the embed (embed=1,
      and focus=1 in focus mode).

   Deferred. Exposes morvaneEmbed; a second run does nothing. */
(function () {
  'use strict';
  if (window.morvaneEmbed) return;
  var root = document.documentElement;
  if (root.getAttribute('data-tessaline-embed') !== '1') return;

  var focus = root.getAttribute('data-tessaline-focus') === '1';

  // ---- 1. the microphone ------------------------------------------------------

  function refereeAbove() {
    var candidates = [];
    try {
      if (window.parent !== window) candidates.push(window.parent);
      if (window.parent.parent !== window.parent) candidates.push(window.parent.parent);
    } catch (e) {
      /* a frame we may not look at */
    }
    for (var i = 0; i < candidates.length; i++) {
      try {
        var mic = candidates[i].MorvaneMic;
        if (candidates[i] === window.top && mic && typeof mic.referee === 'function') {
          mic.referee();
          return true;
        }
      } catch (e) {
        /* another origin, or a referee that failed */
      }
    }
    return false;
  }

  function micMode() {
    if (window.top === window) return 'standalone';
    if (refereeAbove()) return 'desktop';
    try {
      var mic = window.MorvaneMic || (window.MorvaneMic = {});
      if (typeof mic.referee !== 'function') {
        mic.referee = function () {
          return { frames: [] };
        };
      }
      return 'own-referee';
    } catch (e) {
      console.warn('The microphone has no referee in this frame.', e);
      return 'none';
    }
  }

  var mic = micMode();
  root.setAttribute('data-embed-mic', mic);

  // ---- 2. links -----------------------------------------------------------------

  function parse(address) {
    try {
      var url = new URL(address, location.href);
      return url.protocol === 'http:' || url.protocol === 'https:' ? url : null;
    } catch (e) {
      return null;
    }
  }

  function linkBase() {
    var meta = document.querySelector('meta[name="tessaline-link-base"]');
    return meta ? (meta.getAttribute('content') || '').replace(/\/+$/, '') : '';
  }

  // A session page of this machine: the link base is /tessalines/{machine}
  // and the path goes on with /sessions/{name} and at most one more segment.
  function machineSessionPath(url) {
    if (url.origin !== location.origin) return null;
    var base = linkBase();
    if (!/^\/tessalines\/[^/]+$/.test(base)) return null;
    if (url.pathname.indexOf(base + '/') !== 0) return null;
    var rest = url.pathname.slice(base.length);
    return /^\/sessions\/[^/]+(\/[^/]+)?\/?$/.test(rest) ? url.pathname + url.search + url.hash : null;
  }

  function openOutside(address) {
    var url = parse(address);
    if (!url) return 'invalid';
    var path = machineSessionPath(url);
    if (path && window.top !== window) {
      try {
        if (typeof window.top.MorvaneDesktopOpen === 'function' && window.top.MorvaneDesktopOpen(path) === true) {
          return 'desktop';
        }
      } catch (e) {
        /* the top window is of another origin */
      }
    }
    try {
      window.open(url.href, '_blank', 'noopener');
      return 'tab';
    } catch (e) {
      return 'blocked';
    }
  }

  function withFlag(url, name) {
    if (url.searchParams.get(name) !== '1') url.searchParams.append(name, '1');
    return url;
  }

  document.addEventListener('click', function (event) {
    if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey || event.defaultPrevented) return;
    var link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link || link.hasAttribute('data-focus-exit')) return;
    var raw = link.getAttribute('href') || '';
    if (raw.charAt(0) === '#') return;
    var url = parse(raw);
    if (!url) return;
    var samePage = url.origin === location.origin && url.pathname === location.pathname;
    if (samePage && link.target !== '_blank' && !link.hasAttribute('data-embed-open')) {
      if (!focus && url.searchParams.get('embed') !== '1') link.href = withFlag(url, 'embed').href;
      return;
    }
    event.preventDefault();
    openOutside(url.href);
  });

  // ---- 3. forms -----------------------------------------------------------------

  // This session's own address: the page's path without its last "chat" or
  // "focus" segment.
  var sessionPath = location.pathname.replace(/\/(chat|focus)\/?$/, '');

  function underSession(url) {
    return url.origin === location.origin && (url.pathname === sessionPath || url.pathname.indexOf(sessionPath + '/') === 0);
  }

  document.addEventListener('submit', function (event) {
    var form = event.target;
    if (!(form instanceof HTMLFormElement)) return;
    var url = parse(form.getAttribute('action') || location.href);
    if (!url || !underSession(url)) return;
    var flags = focus ? ['embed', 'focus'] : ['embed'];
    if ((form.method || 'get').toLowerCase() === 'get') {
      // A GET form's query is its fields: the flags go in as fields.
      flags.forEach(function (name) {
        if (form.querySelector('input[name="' + name + '"]')) return;
        var input = document.createElement('input');
        input.type = 'hidden';
        input.name = name;
        input.value = '1';
        form.appendChild(input);
      });
      return;
    }
    flags.forEach(function (name) {
      withFlag(url, name);
    });
    form.setAttribute('action', url.pathname + url.search + url.hash);
  }, true);

  window.morvaneEmbed = {
    version: 1,
    mic: function () {
      return mic;
    },
    openOutside: openOutside
  };
})();
