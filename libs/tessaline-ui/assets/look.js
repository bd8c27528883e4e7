/* Keeps the organisation's look current. The page head links the look's
   sheet with its record address in data-morvane-look; this script checks the
   record and relinks the sheet when the platform names a new version, and in
   a page framed by the desktop takes the look the desktop names. It never
   moves the page to another origin's or another path's sheet, and on every
   failure keeps the sheet it has. Exposes window.MorvaneLook. */
(function () {
  'use strict';
  if (window.MorvaneLook) return;

  var link = document.querySelector('link[rel="stylesheet"][data-morvane-look]');
  if (!link) return;

  var HEX = /^[0-9a-f]{8,64}$/;
  var PRESET = /^[a-z][a-z0-9-]{0,31}$/;
  var sheetUrl, recordUrl;
  try {
    sheetUrl = new URL(link.getAttribute('href'), location.href);
    recordUrl = new URL(link.getAttribute('data-morvane-look'), location.href);
  } catch (e) {
    return;
  }
  function httpish(u) { return u.protocol === 'http:' || u.protocol === 'https:'; }
  if (!httpish(sheetUrl) || !httpish(recordUrl) || sheetUrl.origin !== recordUrl.origin) return;

  var framed = window.parent !== window;
  var shown = sheetUrl.searchParams.get('v');
  if (!HEX.test(shown || '')) shown = null;
  var preset = null;
  var current = link;
  var pending = null; // { version, element }
  var themeSet = null;
  var said = {};

  function sayOnce(kind, text) {
    if (said[kind]) return;
    said[kind] = true;
    console.warn(text);
  }

  function theme() {
    if (framed) return;
    var root = document.documentElement;
    var m = /(?:^|;\s*)__wq8_theme=(light|dark|system)(?:;|$)/.exec(document.cookie || '');
    var wanted = null;
    if (m && (m[1] === 'light' || m[1] === 'dark')) {
      wanted = m[1];
    } else if (!m) {
      var d = getComputedStyle(root).getPropertyValue('--default-theme').trim();
      if (d === 'light' || d === 'dark') wanted = d;
    }
    if (wanted) {
      root.setAttribute('data-theme', wanted);
      themeSet = wanted;
    } else if (themeSet && root.getAttribute('data-theme') === themeSet) {
      if (window.MorvaneTheme && window.MorvaneTheme.resolved) root.setAttribute('data-theme', window.MorvaneTheme.resolved());
      else root.removeAttribute('data-theme');
      themeSet = null;
    }
  }

  // The look's address must lie on the sheet's origin and path, carry no
  // credentials, and name `version` in its v parameter.
  function usable(href, version, base, origin) {
    if (typeof href !== 'string' || href.length > 2048 || typeof version !== 'string' || !HEX.test(version)) return null;
    var u;
    try {
      u = new URL(href, base);
    } catch (e) {
      return null;
    }
    if (u.origin !== origin || u.pathname !== sheetUrl.pathname || u.username || u.password) return null;
    if (u.searchParams.get('v') !== version) return null;
    return u;
  }

  function relink(u, version, newPreset) {
    if (pending && pending.version === version) return;
    if (pending) {
      pending.element.remove();
      pending = null;
    }
    if (version === shown) return;
    var next = current.cloneNode(false);
    next.setAttribute('href', u.href);
    var entry = { version: version, element: next };
    pending = entry;
    next.addEventListener('load', function () {
      if (pending !== entry) return;
      pending = null;
      current.remove();
      current = next;
      var had = shown;
      shown = version;
      preset = newPreset;
      theme();
      if (had) {
        window.dispatchEvent(new CustomEvent('morvane:look:change', { detail: { version: version, href: u.href, preset: newPreset } }));
      }
    });
    next.addEventListener('error', function () {
      if (pending === entry) pending = null;
      next.remove();
      sayOnce('load', "The org's look did not update: its stylesheet " + u.href +
        " did not load. The page keeps the look it had; the next check (focus, or the desktop's next message) tries again.");
    });
    current.after(next);
  }

  var running = false;
  var again = false;
  function check() {
    if (running) {
      again = true;
      return;
    }
    running = true;
    fetch(recordUrl.href, { cache: 'no-store', credentials: 'same-origin' })
      .then(function (r) {
        if (!r.ok) throw new Error('status ' + r.status);
        return r.json();
      })
      .then(function (record) {
        var u = record && usable(record.href, record.version, recordUrl.href, sheetUrl.origin);
        if (!u) {
          sayOnce('answer', "The org's look check answered without a usable version or address (" + recordUrl.href +
            "); the page keeps the look it had.");
          return;
        }
        var p = typeof record.preset === 'string' && PRESET.test(record.preset) ? record.preset : null;
        relink(u, record.version, p);
      }, function (err) {
        sayOnce('check', "The org's look could not be checked at " + recordUrl.href + ' (' + (err && err.message) +
          "); the page keeps the look it had and checks again when the tab regains focus.");
      })
      .then(function () {
        running = false;
        if (again) {
          again = false;
          check();
        }
      });
  }

  function shellOrigins() {
    var meta = document.querySelector('meta[name="morvane-shell-origins"]');
    var out = [];
    (meta ? meta.getAttribute('content') || '' : '').split(/\s+/).forEach(function (o) {
      try {
        var u = new URL(o);
        if (httpish(u) && u.origin === o) out.push(o);
      } catch (e) {
        /* not an origin */
      }
    });
    return out;
  }

  if (!framed) {
    theme();
    check();
    window.addEventListener('focus', check);
    document.addEventListener('visibilitychange', function () {
      if (document.visibilityState === 'visible') check();
    });
    window.addEventListener('pageshow', function (e) {
      if (e.persisted) check();
    });
    if (window.matchMedia) {
      var mq = window.matchMedia('(prefers-color-scheme: dark)');
      if (mq.addEventListener) mq.addEventListener('change', theme);
    }
  } else {
    window.addEventListener('message', function (e) {
      if (e.source !== window.parent) return;
      if (e.origin !== location.origin && shellOrigins().indexOf(e.origin) < 0) return;
      var d = e.data;
      if (!d || d.type !== 'morvane:shell' || d.version !== 1 || d.embedded !== true || !d.look) return;
      var u = usable(d.look.href, d.look.version, e.origin, e.origin);
      if (!u || u.origin !== sheetUrl.origin) {
        sayOnce('message', 'The desktop named a look this page cannot use (it must be this page\'s own look, on ' +
          e.origin + ', with a hex version); the page keeps the look it had.');
        return;
      }
      var p = typeof d.look.preset === 'string' && PRESET.test(d.look.preset) ? d.look.preset : null;
      relink(u, d.look.version, p);
    });
  }

  window.MorvaneLook = {
    version: 1,
    check: check,
    current: function () { return { version: shown, preset: preset, href: current.getAttribute('href') }; }
  };
})();
