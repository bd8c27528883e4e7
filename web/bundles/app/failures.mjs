// Failures told to the person: a toast with the failure's words and its
// details folded, a toast the server drew put into the page as it is, and
// the toast of a failed htmx post.
import { firstParagraph, toast } from './page.mjs';

// A toast with the failure's words and, folded, its details.
export function failureToast(message, details, duration) {
  var shownToast = toast(message, 'danger', duration || 8000);
  if (!shownToast || !details) return;
  var fold = document.createElement('details');
  fold.className = 'err-details';
  var summary = document.createElement('summary');
  summary.textContent = 'Details';
  var body = document.createElement('p');
  body.className = 'err-body';
  body.textContent = details;
  fold.appendChild(summary);
  fold.appendChild(body);
  var close = shownToast.querySelector('.xkr-toast__close');
  shownToast.insertBefore(fold, close);
}

// The one line a failed post's answer says, read by its type: the JSON
// error's human line, a plain answer's first paragraph, the status line of
// an HTML answer, else the page's own words.
export function humanLine(type, text) {
  text = text || '';
  type = type || '';
  if (/json/i.test(type)) {
    try {
      var read = JSON.parse(text);
      if (read && read.lines && typeof read.lines.human === 'string' && read.lines.human) return read.lines.human;
    } catch (e) {
      // Not JSON after all: read on as text.
    }
  }
  if (/^text\/plain/i.test(type)) {
    var first = firstParagraph(text);
    if (first) return first;
  }
  if (/html/i.test(type)) {
    var parsed = new DOMParser().parseFromString(text, 'text/html');
    var line = parsed.querySelector('.st-line');
    if (line && line.textContent.trim()) return line.textContent.trim();
  }
  return 'The page could not save that. Reload and try again.';
}

// Whether an answer's body is a toast the server drew.
export function drawnToast(text) {
  return /^<div data-toast="(error|success)"[ >]/.test(text);
}

// Puts a toast the server drew into the page's toast area as it is; false
// when the page has no toast area.
export function serverToast(text) {
  var viewport = document.getElementById('xkr-toast-viewport');
  if (!viewport) return false;
  viewport.insertAdjacentHTML('beforeend', text);
  if (window.TarnelUI && typeof window.TarnelUI.init === 'function') window.TarnelUI.init(viewport);
  return true;
}

export function wire() {
  // A failed htmx post shows its failure: a toast the server drew goes into
  // the page's toast area as it is; any other answer becomes a toast here.
  document.addEventListener('htmx:responseError', function (event) {
    var detail = event.detail || {};
    var xhr = detail.xhr;
    var verb = detail.requestConfig && detail.requestConfig.verb;
    if (!xhr || xhr.status < 400 || String(verb).toLowerCase() !== 'post') return;
    var text = xhr.responseText || '';
    if (drawnToast(text) && serverToast(text)) return;
    var type = (xhr.getResponseHeader && xhr.getResponseHeader('Content-Type')) || '';
    failureToast(humanLine(type, text), 'HTTP status: ' + xhr.status);
  });
}
