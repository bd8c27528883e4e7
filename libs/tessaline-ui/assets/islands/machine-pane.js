// Fills the pane beside the machine list with the chosen machine's
// Sessions page, drawn as a pane alone.
//
// The sessions box (#st-sessions) names the address in `data-src`. The
// pane loads only while it can be seen (not on a phone showing the list)
// and the tab is visible: once at start, every 30 seconds, on every change
// of the tab's visibility and, while nothing is loaded yet, on every change
// of the phone query. Answers are parsed as inert documents; the pane's
// scripts, styles, links, metas, titles and templates are dropped and its
// headings demoted two levels. No failure empties a loaded box: the failure
// goes above the sessions shown. Texts are set as text, never as markup.
(function () {
  'use strict';

  var EVERY_MS = 30000;
  var PHONE = '(max-width: 600px), (pointer: coarse) and (max-height: 500px)';
  var FAILED =
    'This machine\u2019s sessions could not be shown just now. Open sessions to see them; this side tries again by itself.';
  var STRIPPED = 'script, style, link, meta, title, template';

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
    var nums = box.querySelectorAll('.overview__num');
    if (!nums.length) {
      slot.textContent = '';
      return;
    }
    var n = 0;
    nums.forEach(function (el) {
      var v = parseInt(el.textContent, 10);
      if (isFinite(v)) n += v;
    });
    slot.textContent = ' \u00b7 ' + n + (n === 1 ? ' session' : ' sessions');
  }

  function show(status, text) {
    var doc = new DOMParser().parseFromString(text, 'text/html');
    var template = doc.querySelector('template[data-tessaline-pane]');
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
    var content = document.importNode(template.content, true);
    content.querySelectorAll(STRIPPED).forEach(function (el) {
      el.remove();
    });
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

  load();
  setInterval(load, EVERY_MS);
  document.addEventListener('visibilitychange', load);
  var onPhone = function () {
    if (!loaded) load();
  };
  if (phone.addEventListener) phone.addEventListener('change', onPhone);
  else if (phone.addListener) phone.addListener(onPhone);
})();
