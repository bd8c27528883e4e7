// Puts the sharing part of the chosen machine into the Machines page and
// posts its forms without reloading the page.
//
// The slot (#st-share) names the part's address in `data-src`. Answers are
// parsed into an inert template; only their `section.st-share` is used, and
// of it only the elements and attributes the sharing part itself writes
// (every other element goes with what it holds, every other attribute
// goes, an address that leaves this origin goes), all before anything
// reaches the page. A 204 hides the slot. One post at a time: a submit
// while one is in flight is ignored. Failures are set as text, never as
// markup.
(function () {
  'use strict';

  var slot = document.getElementById('st-share');
  if (!slot) return;
  var src = slot.getAttribute('data-src');
  if (!src) return;

  var busy = false;

  // The elements the sharing part writes, each with the attributes it
  // writes besides the shared ones; and the attributes that hold an address.
  var ELEMENTS = {
    section: '',
    h3: '',
    p: '',
    ul: '',
    li: '',
    span: '',
    div: '',
    form: 'method action',
    input: 'type name value required disabled',
    label: 'for',
    select: 'name required disabled',
    option: 'value selected disabled',
    button: 'type name value disabled',
    details: 'open',
    summary: '',
    svg: 'width height viewbox fill stroke stroke-width focusable xmlns',
    path: 'd fill stroke',
  };
  var SHARED = 'class id role title hidden';
  var ADDRESSES = { action: true };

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
      var ok = names.indexOf(' ' + lower + ' ') >= 0 || /^aria-[a-z]+$/.test(lower);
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
    // A template's content belongs to no window: nothing in it loads or runs.
    var holder = document.createElement('template');
    holder.innerHTML = text;
    var found = holder.content.querySelector('section.st-share');
    if (!found || !allowed(found)) return false;
    clean(found);
    var section = document.importNode(found, true);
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
