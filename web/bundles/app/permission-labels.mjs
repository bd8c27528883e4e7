// Permission labels rebuilt from their facts (who allowed or denied, the
// person's own answers from this tab named "you"), and stand-alone
// permission receipts moved into the tool result they belong to.
import { escapeValue } from './page.mjs';

// The requests this tab answered, with the answer ("allowed" or
// "denied"): the machine's receipt names no one when the person answered
// through this application, and the page that sent the answer knows it
// was this person's. Kept for the tab (a reload says the same), the
// newest ANSWERS_KEPT.
var ANSWERS_KEY = 'tessaline:answered-here';
var ANSWERS_KEPT = 200;
function answersHere() {
  try {
    var kept = JSON.parse(window.sessionStorage.getItem(ANSWERS_KEY) || '[]');
    return Array.isArray(kept) ? kept : [];
  } catch (e) {
    return [];
  }
}
export function answeredHere(request) {
  if (!request) return null;
  var kept = answersHere();
  for (var i = kept.length - 1; i >= 0; i--) {
    if (kept[i] && kept[i][0] === request) return kept[i][1];
  }
  return null;
}
export function noteAnswer(request, action) {
  var kept = answersHere().filter(function (entry) {
    return entry && entry[0] !== request;
  });
  kept.push([request, action]);
  try {
    window.sessionStorage.setItem(ANSWERS_KEY, JSON.stringify(kept.slice(-ANSWERS_KEPT)));
  } catch (e) {
    /* a tab that keeps nothing: the labels keep the machine's words */
  }
}

// The request a card's answer form posts for: the last segment of its
// address ("…/permissions/{request}").
export function answeredRequest(action) {
  var m = /\/permissions\/([^/?#]+)$/.exec(action || '');
  if (!m) return null;
  try {
    return decodeURIComponent(m[1]);
  } catch (e) {
    return null;
  }
}

// The answer a card's post was told ("allowed", "denied"), else null.
export function answerSaid(said) {
  return said === '<p>Allowed once.</p>' ? 'allowed' : said === '<p>Denied.</p>' ? 'denied' : null;
}

export function permissionText(span) {
  var allowed = span.getAttribute('data-permission-action') === 'allowed';
  var action = allowed ? 'allowed' : 'denied';
  var principal = span.getAttribute('data-permission-principal');
  var who;
  if (principal === 'auto') {
    who = 'auto';
  } else if (answeredHere(span.getAttribute('data-permission-request')) === action) {
    who = 'you';
  } else if (principal && (span.textContent || '').indexOf(action + ' by you') === 0) {
    // The server knew the viewer; the page does not, and keeps its word.
    who = 'you';
  } else {
    who = (span.getAttribute('data-permission-name') || '').trim() ||
      (span.getAttribute('data-permission-email') || '').trim() || 'another operator';
  }
  if (allowed) return 'allowed by ' + who + (span.getAttribute('data-permission-time') || '');
  var reason = span.getAttribute('data-permission-reason');
  if (!reason || !reason.trim()) reason = 'No reason was provided.';
  return 'denied by ' + who + ': ' + reason;
}

function moveReceipt(row, span) {
  var id = span.getAttribute('data-tool-permission') || row.getAttribute('data-tool-permission');
  if (!id) return;
  var results = document.querySelectorAll('summary[data-tool-result="' + escapeValue(id) + '"]');
  var target = null;
  if (results.length === 1) {
    target = results[0];
  } else if (results.length > 1) {
    var request = span.getAttribute('data-permission-request');
    for (var i = 0; i < results.length; i++) {
      if (request && results[i].getAttribute('data-permission-request') === request) {
        target = results[i];
        break;
      }
    }
  }
  if (!target) return;
  var seq = row.getAttribute('data-seq');
  var already = target.querySelector('.event__permission');
  if (already) {
    if (seq && already.getAttribute('data-seq') === seq) row.remove();
    return;
  }
  if (seq) span.setAttribute('data-seq', seq);
  target.appendChild(document.createTextNode(' \u00b7 '));
  target.appendChild(span);
  row.remove();
  if (span.getAttribute('data-permission-action') !== 'allowed') {
    var details = target.parentElement;
    if (details && details.tagName === 'DETAILS') details.open = true;
    var role = target.querySelector('.event__tool-role');
    if (role) {
      role.textContent = 'denied';
      role.classList.add('event__tool-failed');
    }
  }
}

export function dressPermissions(scope) {
  scope = scope && scope.querySelectorAll ? scope : document;
  scope.querySelectorAll('.event__permission').forEach(function (span) {
    var text = permissionText(span);
    if (span.textContent !== text) span.textContent = text;
  });
  document.querySelectorAll('.log-receipt--permission').forEach(function (row) {
    var span = row.querySelector('.event__permission');
    if (span && !span.closest('summary[data-tool-result]')) moveReceipt(row, span);
  });
}

export function wire() {
  // Read off the answer's own request: by the time it ends, the card may
  // be gone from the page (the stream drew the cards again), and its events
  // with it.
  document.addEventListener('htmx:beforeRequest', function (event) {
    var form = event.detail && event.detail.elt;
    if (!(form instanceof Element) || !form.closest('.permission-card')) return;
    if (form.tagName !== 'FORM') form = form.closest('form');
    var xhr = event.detail.xhr;
    var request = form ? answeredRequest(form.getAttribute('action')) : null;
    if (!request || !xhr || typeof xhr.addEventListener !== 'function') return;
    xhr.addEventListener('load', function () {
      if (xhr.status !== 200) return;
      var said = (xhr.responseText || '').trim();
      var action = answerSaid(said);
      if (!action) return;
      noteAnswer(request, action);
      dressPermissions(document);
    });
  });
}
