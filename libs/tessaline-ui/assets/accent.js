/* The accent colours of a page without an organisation look (the shells
   leave this script out when a look is in force, whose sheet names them).

   The accent is, in this order: the desktop's accent while the page is shown
   inside the desktop's frame (its last "morvane:shell" message, kept in
   session storage under "tessaline:shell" across the pages of the tab), the
   light accent of the brand meta, the brand's single accent, else the
   design tokens' own. From it the script computes, for the scheme on screen,
   the properties the sheets paint with: --accent, --accent-text (the accent
   darkened or lightened until it reads on the page's surface) and
   --on-accent (white or near-black, whichever reads on the accent). They
   are computed again whenever data-theme or the system's scheme changes.
   Run in the head, not deferred; a second run does nothing. */
(function () {
  'use strict';
  if (window.TessalineAccent) return;

  var KEY = 'tessaline:shell';
  var DEFAULT = '#ab4725';
  var SURFACE = { light: [255, 255, 255], dark: [23, 24, 28] };
  var INK = { light: '#ffffff', dark: '#16181d' };
  var root = document.documentElement;
  var framed = window.parent !== window;
  var desktop = null; // { theme, accent } from the desktop

  function kept() {
    if (!framed) return null;
    try {
      var value = JSON.parse(window.sessionStorage.getItem(KEY) || 'null');
      if (value && typeof value === 'object' && typeof value.accent === 'string') return value;
    } catch (e) {
      /* storage that cannot be read */
    }
    return null;
  }

  function brandAccent() {
    var meta = document.querySelector('meta[name="morvane-brand"]');
    if (!meta) return null;
    try {
      var brand = JSON.parse(meta.getAttribute('content') || 'null');
      if (!brand || typeof brand !== 'object') return null;
      if (brand.light && typeof brand.light.accent === 'string') return brand.light.accent;
      if (typeof brand.accent === 'string') return brand.accent;
    } catch (e) {
      /* a meta that is not JSON */
    }
    return null;
  }

  // The colour as [r, g, b] (0-255), through the browser's own reading, or
  // null when it is not a colour.
  var probe = null;
  function rgb(colour) {
    if (typeof colour !== 'string' || !window.CSS || !CSS.supports('color', colour)) return null;
    var hex = /^#([0-9a-f]{6})$/i.exec(colour.trim());
    if (hex) {
      var n = parseInt(hex[1], 16);
      return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
    }
    if (!document.body) return null;
    if (!probe) {
      probe = document.createElement('span');
      probe.style.display = 'none';
    }
    probe.style.color = colour;
    document.body.appendChild(probe);
    var m = /rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(getComputedStyle(probe).color);
    probe.remove();
    return m ? [+m[1], +m[2], +m[3]] : null;
  }

  function luminance(c) {
    var l = c.map(function (v) {
      v /= 255;
      return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
  }

  function contrast(a, b) {
    var x = luminance(a);
    var y = luminance(b);
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  }

  function mix(c, toward, amount) {
    return c.map(function (v, i) {
      return Math.round(v + (toward[i] - v) * amount);
    });
  }

  function hex(c) {
    return '#' + c.map(function (v) {
      return ('0' + v.toString(16)).slice(-2);
    }).join('');
  }

  function scheme() {
    var theme = root.getAttribute('data-theme');
    if (theme === 'light' || theme === 'dark') return theme;
    return window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  }

  function paint() {
    var chosen = (desktop && desktop.accent) || brandAccent() || DEFAULT;
    var colour = rgb(chosen) || rgb(DEFAULT);
    if (!colour) return;
    var now = scheme();
    var surface = SURFACE[now];
    // Text in the accent: moved toward black on light pages and toward white
    // on dark ones, in small steps, until it reads (4.5:1) on the surface.
    var text = colour;
    var toward = now === 'dark' ? [255, 255, 255] : [0, 0, 0];
    for (var step = 0; step < 20 && contrast(text, surface) < 4.5; step++) text = mix(text, toward, 0.1);
    var ink = contrast(colour, [255, 255, 255]) >= contrast(colour, [22, 24, 29]) ? INK.light : INK.dark;
    var values = { '--accent': hex(colour), '--accent-text': hex(text), '--on-accent': ink };
    for (var name in values) {
      if (root.style.getPropertyValue(name) !== values[name]) root.style.setProperty(name, values[name]);
    }
  }

  desktop = kept();

  window.addEventListener('morvane:shell:change', function (event) {
    var record = event.detail;
    if (!record || (record.theme !== 'light' && record.theme !== 'dark') || typeof record.accent !== 'string') return;
    desktop = { theme: record.theme, accent: record.accent };
    try {
      window.sessionStorage.setItem(KEY, JSON.stringify(desktop));
    } catch (e) {
      /* the next page of the tab starts without it */
    }
    paint();
  });

  if (window.MutationObserver) {
    new MutationObserver(paint).observe(root, { attributes: true, attributeFilter: ['data-theme'] });
  }
  if (window.matchMedia) {
    var system = window.matchMedia('(prefers-color-scheme: dark)');
    if (system.addEventListener) system.addEventListener('change', paint);
    else if (system.addListener) system.addListener(paint);
  }

  paint();
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', paint);

  window.TessalineAccent = { version: 1, paint: paint };
})();
