// Puts the sharing part of the chosen machine into the Machines page and
// posts its forms without reloading the page.
//
// The slot (#st-share) names the part's address in `data-src`. Answers are
// parsed as inert documents; only their `section.st-share` is used, with
// every script, style, link, meta, iframe and template inside removed. A 204
// hides the slot. One post at a time: a submit while one is in flight is
// ignored. Failures are set as text, never as markup.
(function () {
  'use strict';

  var slot = document.getElementById('st-share');
  if (!slot) return;
  var src = slot.getAttribute('data-src');
  if (!src) return;

  var busy = false;
  var STRIPPED = 'script, style, link, meta, iframe, template';

  function hide() {
    slot.hidden = true;
    slot.replaceChildren();
  }

  // Shows an answer; false when it holds no sharing part.
  function show(status, text) {
    if (status === 204) {
      hide();
      return true;
    }
    var doc = new DOMParser().parseFromString(text, 'text/html');
    var found = doc.querySelector('section.st-share');
    if (!found) return false;
    var section = document.importNode(found, true);
    section.querySelectorAll(STRIPPED).forEach(function (el) {
      el.remove();
    });
    slot.replaceChildren(section);
    slot.hidden = false;
    return true;
  }

  function fail(human, agent) {
    var section = slot.querySelector('section.st-share');
    if (!section) return;
    var old = section.querySelector('.st-share-fail');
    if (old) old.remove();
    var block = document.createElement('div');
    block.className = 'st-share-fail';
    block.setAttribute('role', 'alert');
    var line = document.createElement('p');
    line.className = 'st-share-fail-line';
    line.textContent = human;
    var details = document.createElement('details');
    details.className = 'err-details st-details';
    var summary = document.createElement('summary');
    summary.textContent = 'Details';
    var body = document.createElement('div');
    body.className = 'err-body';
    var p = document.createElement('p');
    p.textContent = agent;
    body.appendChild(p);
    details.appendChild(summary);
    details.appendChild(body);
    block.appendChild(line);
    block.appendChild(details);
    section.appendChild(block);
  }

  function buttons(form, disabled) {
    form.querySelectorAll('button').forEach(function (b) {
      b.disabled = disabled;
    });
  }

  fetch(src, { method: 'GET', headers: { Accept: 'text/html' }, credentials: 'same-origin', cache: 'no-store' })
    .then(function (r) {
      return r.text().then(function (text) {
        if (!show(r.status, text)) hide();
      });
    })
    .catch(hide);

  slot.addEventListener('submit', function (event) {
    var form = event.target;
    if (!(form instanceof HTMLFormElement)) return;
    event.preventDefault();
    if (busy) return;
    busy = true;
    slot.setAttribute('data-busy', '1');
    var body = new URLSearchParams(new FormData(form)).toString();
    buttons(form, true);
    var target = form.getAttribute('action') || src;
    fetch(target, {
      method: 'POST',
      headers: { Accept: 'text/html', 'Content-Type': 'application/x-www-form-urlencoded' },
      body: body,
      credentials: 'same-origin',
      cache: 'no-store',
    })
      .then(function (r) {
        return r.text().then(function (text) {
          if (!show(r.status, text)) {
            fail(
              'That change could not be saved. Reload the page and try again.',
              'share_answer_unreadable; cause: POST ' + src + ' answered HTTP ' + r.status +
                " without the sharing part (signed out, or tessaline-web failed); fix: reload, and if it fails again read tessaline-web's log"
            );
          }
        });
      })
      .catch(function (err) {
        fail(
          'That change could not be saved. Check your connection and try again.',
          'share_post_failed; cause: ' + ((err && err.name) || 'Error') + ' posting to ' + src +
            '; fix: check the connection, then try again'
        );
      })
      .then(function () {
        busy = false;
        slot.removeAttribute('data-busy');
        buttons(form, false);
      });
  });
})();
