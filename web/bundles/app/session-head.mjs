// The session head's actions: the fork link opening the head's fork dialog,
// and the Pin forms changed in place.
import { failureToast } from './failures.mjs';
import { refreshRail } from './rail-marks.mjs';

// How a Pin post's answer is read: "page" (a redirect or a 401: the post
// never reached the pin, so the form is sent again as a page), "json" (the
// pin's own answer) or "failed" (any other answer, which may have pinned
// already: the forms only turn back).
export function pinAnswer(redirected, status, contentType) {
  if (redirected || status === 401) return 'page';
  return /^application\/json\b/i.test(contentType || '') ? 'json' : 'failed';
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

export function wire() {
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
      var read = pinAnswer(answer.redirected, answer.status, answer.headers.get('Content-Type'));
      if (read === 'page') {
        plain();
        return null;
      }
      if (read === 'failed') {
        failed('', '');
        return null;
      }
      return answer.json().then(function (read) {
        if (answer.ok && read && typeof read.pinned === 'boolean') {
          showPinned(action, read.pinned);
          refreshRail();
          return;
        }
        var error = (read && read.error) || {};
        failed(error.message, error.details);
      });
    }).catch(function () {
      failed('', '');
    });
  });
}
