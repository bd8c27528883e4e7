/* The person's colour scheme, shared with the platform's own pages through
   the __wq8_theme cookie (light, dark or system), written in the same form
   as the server writes it. Sets data-theme on the root to the resolved
   scheme and the class "dark" with it, follows the OS while the mode is
   system, and applies the organisation's accent from the morvane-brand meta.
   Exposes window.MorvaneTheme. */
(function () {
  'use strict';
  if (window.MorvaneTheme) return;

  var NAME = '__wq8_theme';
  var MAX_AGE = 31536000;
  var MODES = ['light', 'dark', 'system'];
  var root = document.documentElement;
  var media = window.matchMedia ? window.matchMedia('(prefers-color-scheme: light)') : null;
  var listeners = [];
  var brand = null;

  // The platform domain: the page may name another before this script runs.
  var domain = window.MorvaneDomain || {
    base: function () { return 'morvane.app'; },
    isBaseHost: function (host) {
      var d = this.base();
      host = String(host || '').toLowerCase();
      return host === d || host.slice(-(d.length + 1)) === '.' + d;
    }
  };

  function read() {
    var m = /(?:^|;\s*)__wq8_theme=([^;]+)/.exec(document.cookie || '');
    var v = m ? m[1] : null;
    return MODES.indexOf(v) >= 0 ? v : 'system';
  }

  function write(mode) {
    var host = location.hostname;
    var value = NAME + '=' + mode + ';path=/;max-age=' + MAX_AGE + ';SameSite=Lax';
    if (domain.isBaseHost(host)) {
      document.cookie = NAME + '=;path=/;max-age=0;SameSite=Lax';
      value += ';domain=.' + domain.base();
    }
    document.cookie = value;
  }

  function resolve(mode) {
    if (mode === 'light' || mode === 'dark') return mode;
    return media && media.matches ? 'light' : 'dark';
  }

  function accent() {
    var meta = document.querySelector('meta[name="morvane-brand"]');
    if (!meta) return;
    try {
      brand = JSON.parse(meta.getAttribute('content') || 'null');
    } catch (e) {
      brand = null;
    }
    paintAccent();
  }

  function paintAccent() {
    if (!brand) return;
    var resolved = root.getAttribute('data-theme') || resolve(read());
    var colour = brand.accent || (brand[resolved] && brand[resolved].accent) || (brand.light && brand.light.accent);
    if (typeof colour === 'string' && /^#[0-9a-fA-F]{6}$/.test(colour)) {
      root.style.setProperty('--mv-accent', colour);
    }
  }

  function apply() {
    var mode = read();
    var resolved = resolve(mode);
    root.setAttribute('data-theme', resolved);
    root.classList.toggle('dark', resolved === 'dark');
    paintAccent();
    for (var i = 0; i < listeners.length; i++) {
      try {
        listeners[i](mode, resolved);
      } catch (e) {
        /* a listener's failure is its own */
      }
    }
  }

  function set(mode) {
    if (MODES.indexOf(mode) < 0) return;
    write(mode);
    apply();
  }

  function cycle() {
    var next = { light: 'dark', dark: 'system', system: 'light' }[read()];
    set(next);
    return next;
  }

  if (media) {
    var follow = function () {
      if (read() === 'system') apply();
    };
    if (media.addEventListener) media.addEventListener('change', follow);
    else if (media.addListener) media.addListener(follow);
  }

  window.MorvaneTheme = {
    get: read,
    set: set,
    cycle: cycle,
    resolved: function () { return resolve(read()); },
    onchange: function (fn) {
      if (typeof fn === 'function') listeners.push(fn);
    },
    setBrand: function (b) {
      brand = b || null;
      paintAccent();
    },
    getBrand: function () { return brand; }
  };

  apply();
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', accent);
  else accent();
})();
