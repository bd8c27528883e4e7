// Fills the pane beside the machine list with the chosen machine's
// Sessions page, drawn as a pane alone.
//
// The sessions box (#st-sessions) names the address in `data-src`. The
// pane loads only while it can be seen (not on a phone showing the list)
// and the tab is visible: once at start, every 30 seconds, on every change
// of the tab's visibility and, while nothing is loaded yet, on every change
// of the phone query. Answers are parsed into an inert template; of the
// pane only the elements and attributes the machine pages themselves write
// are kept (every other element goes with what it holds, every other
// attribute goes, an address that leaves this origin goes), all before
// anything reaches the page; its headings are demoted two levels. No
// failure empties a loaded box: the failure goes above the sessions shown.
// Texts are set as text, never as markup.
(function () {
  'use strict';

  var EVERY_MS = 30000;
  var PHONE = '(max-width: 600px), (pointer: coarse) and (max-height: 500px)';
  var FAILED =
    'This machine\u2019s sessions could not be shown just now. Open sessions to see them; this side tries again by itself.';

  // The elements the machine pages write into a pane, each with the
  // attributes they write besides the shared ones; and the attributes that
  // hold an address (the htmx requests among them).
  var ELEMENTS = {
    section: '',
    header: '',
    footer: '',
    nav: '',
    article: '',
    aside: '',
    div: '',
    p: '',
    span: '',
    h1: '',
    h2: '',
    h3: '',
    h4: '',
    h5: '',
    h6: '',
    ul: '',
    ol: 'start',
    li: '',
    dl: '',
    dt: '',
    dd: '',
    a: 'href hx-get hx-target hx-swap hx-select hx-trigger',
    strong: '',
    em: '',
    b: '',
    i: '',
    small: '',
    code: '',
    pre: '',
    kbd: '',
    br: '',
    hr: '',
    time: 'datetime',
    table: '',
    thead: '',
    tbody: '',
    tr: '',
    th: 'scope colspan rowspan',
    td: 'colspan rowspan',
    details: 'open',
    summary: '',
    form: 'method action hx-get hx-target hx-swap hx-select hx-trigger',
    label: 'for',
    input: 'type name value checked disabled required placeholder autocomplete',
    select: 'name disabled required',
    option: 'value selected disabled',
    button: 'type name value disabled hx-get hx-target hx-swap hx-select hx-trigger',
    svg: 'width height viewbox fill stroke stroke-width stroke-linecap stroke-linejoin focusable xmlns',
    path: 'd fill stroke fill-rule clip-rule',
    circle: 'cx cy r fill stroke',
    rect: 'x y width height rx ry fill stroke',
  };
  var SHARED = 'class id role title hidden tabindex';
  var ADDRESSES = { href: true, action: true, 'hx-get': true };

  function sameOrigin(value) {
    try {
      var url = new URL(value, location.href);
      return (url.protocol === 'http:' || url.protocol === 'https:') && url.origin === location.origin;
    } catch (e) {
      return false;
    }
  }

  // Keeps an element of the list with its own attributes; false for any
  // other element.
  function allowed(el) {
    if (!Object.prototype.hasOwnProperty.call(ELEMENTS, el.localName)) return false;
    var names = ' ' + ELEMENTS[el.localName] + ' ' + SHARED + ' ';
    for (var i = el.attributes.length - 1; i >= 0; i--) {
      var name = el.attributes[i].name;
      var lower = name.toLowerCase();
      // htmx reads "data-hx-…" as "hx-…" (its handlers among them): never kept.
      var ok =
        names.indexOf(' ' + lower + ' ') >= 0 ||
        /^aria-[a-z]+$/.test(lower) ||
        (/^data-[a-z0-9-]+$/.test(lower) && lower.indexOf('data-hx-') !== 0);
      if (ok && ADDRESSES[lower]) ok = sameOrigin(el.attributes[i].value);
      if (!ok) el.removeAttribute(name);
    }
    return true;
  }

  function clean(root) {
    Array.prototype.slice.call(root.childNodes).forEach(function (node) {
      if (node.nodeType === Node.ELEMENT_NODE && allowed(node)) {
        clean(node);
      } else if (node.nodeType !== Node.TEXT_NODE) {
        node.remove();
      }
    });
  }

  var box = document.getElementById('st-sessions');
  if (!box) return;
  var src = box.getAttribute('data-src');
  var view = box.closest('[data-st-view]');
  var phone = window.matchMedia(PHONE);
  var busy = false;
  var loaded = !box.hasAttribute('aria-busy');

  function seen() {
    return !(phone.matches && view && view.getAttribute('data-st-view') === 'list');
  }

  function note(human, agent) {
    var old = box.querySelector('.st-pane-fail');
    if (old) old.remove();
    var block = document.createElement('div');
    block.className = 'st-pane-fail';
    block.setAttribute('role', 'status');
    var line = document.createElement('p');
    line.className = 'st-pane-note';
    line.textContent = human;
    var details = document.createElement('details');
    details.className = 'err-details st-details';
    var summary = document.createElement('summary');
    summary.textContent = 'Details';
    var p = document.createElement('p');
    p.textContent = agent;
    details.appendChild(summary);
    details.appendChild(p);
    block.appendChild(line);
    block.appendChild(details);
    if (loaded) box.insertBefore(block, box.firstChild);
    else box.replaceChildren(block);
    box.removeAttribute('aria-busy');
  }

  function demote(root) {
    root.querySelectorAll('h1, h2, h3, h4').forEach(function (h) {
      var level = Math.min(6, Number(h.tagName.charAt(1)) + 2);
      var lower = document.createElement('h' + level);
      for (var i = 0; i < h.attributes.length; i++) lower.setAttribute(h.attributes[i].name, h.attributes[i].value);
      while (h.firstChild) lower.appendChild(h.firstChild);
      h.replaceWith(lower);
    });
  }

  function count() {
    var slot = document.querySelector("[aria-current='page'] [data-st-count]");
    if (!slot) return;
    // The overview names how many sessions the machine has in all (the top
    // bar's count); its figures alone leave out sessions of no group.
    var all = box.querySelector('[data-sessions]');
    var n = all ? parseInt(all.getAttribute('data-sessions'), 10) : NaN;
    if (!isFinite(n)) {
      var nums = box.querySelectorAll('.overview__num');
      if (!nums.length) {
        slot.textContent = '';
        return;
      }
      n = 0;
      nums.forEach(function (el) {
        var v = parseInt(el.textContent, 10);
        if (isFinite(v)) n += v;
      });
    }
    slot.textContent = ' \u00b7 ' + n + (n === 1 ? ' session' : ' sessions');
  }

  function show(status, text) {
    // A template's content belongs to no window: nothing in it loads or runs.
    var holder = document.createElement('template');
    holder.innerHTML = text;
    var template = holder.content.querySelector('template[data-tessaline-pane]');
    if (!template) {
      note(
        FAILED,
        'pane_unavailable; cause: GET ' + src + ' with X-Tessaline-Pane: 1 answered HTTP ' + status +
          " without a pane (signed out, or the machine page failed); fix: open the machine page, and if it fails too read tessaline-web's log"
      );
      return;
    }
    var panel = template.content.querySelector('[data-pane-retry]');
    if (loaded && panel) {
      var line = panel.querySelector('.st-line');
      var said = line ? line.textContent.trim() : '';
      var body = panel.querySelector('.err-body');
      var agent = body ? body.textContent.trim() : '';
      note(
        (said ? said + ' ' : '') + 'These are the sessions it showed last; this side tries again by itself.',
        (agent || 'pane_retry; cause: GET ' + src + ' answered the status panel') + ' (HTTP ' + status + ')'
      );
      return;
    }
    clean(template.content);
    var content = document.importNode(template.content, true);
    demote(content);
    box.replaceChildren(content);
    box.removeAttribute('aria-busy');
    loaded = true;
    if (window.htmx && typeof window.htmx.process === 'function') window.htmx.process(box);
    count();
  }

  function load() {
    if (busy || !src || !seen() || document.visibilityState === 'hidden') return;
    busy = true;
    box.setAttribute('data-loading', '1');
    fetch(src, {
      method: 'GET',
      headers: { 'X-Tessaline-Pane': '1', Accept: 'text/html' },
      credentials: 'same-origin',
      cache: 'no-store',
    })
      .then(function (r) {
        return r.text().then(function (text) {
          show(r.status, text);
        });
      })
      .catch(function (err) {
        note(
          FAILED,
          'pane_fetch_failed; cause: ' + ((err && err.name) || 'Error') + ' fetching ' + src +
            '; fix: check the connection, then reload'
        );
      })
      .then(function () {
        busy = false;
        box.removeAttribute('data-loading');
      });
  }

  // Drawn with the page, the sessions are counted at once.
  if (loaded) count();
  load();
  setInterval(load, EVERY_MS);
  document.addEventListener('visibilitychange', load);
  var onPhone = function () {
    if (!loaded) load();
  };
  if (phone.addEventListener) phone.addEventListener('change', onPhone);
  else if (phone.addListener) phone.addListener(onPhone);
})();
