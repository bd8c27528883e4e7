// What the page script's parts share: the link base and addresses under it,
// toasts, whether an element is shown, the in-place form post and the input
// event a box's scripts follow. Nothing here listens to the page.

// The base with its trailing slashes cut, and a path under it.
export function underBase(base, path) {
  return String(base || '').replace(/\/+$/, '') + '/' + String(path || '').replace(/^\/+/, '');
}

// The page's link base (the tessaline-link-base meta), without a trailing slash.
export function linkBase() {
  var meta = document.querySelector('meta[name="tessaline-link-base"]');
  return meta ? (meta.getAttribute('content') || '').replace(/\/+$/, '') : '';
}

export function href(path) {
  return underBase(linkBase(), path);
}

export function toast(title, variant, duration) {
  if (window.TarnelUI && typeof window.TarnelUI.toast === 'function') {
    return window.TarnelUI.toast({ title: title, variant: variant || 'info', duration_ms: duration });
  }
  return null;
}

export function shown(element) {
  return !!element && !element.hidden && element.getClientRects().length > 0;
}

export function anyDialogOpen() {
  return !!document.querySelector('dialog[open]');
}

// Whether the element takes typed keys itself.
export function typing(element) {
  if (!(element instanceof Element)) return false;
  return element.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(element.tagName);
}

// A form post of `fields`, answered with the answer and its text.
export function formPost(address, fields, headers) {
  var all = { 'Content-Type': 'application/x-www-form-urlencoded' };
  Object.keys(headers || {}).forEach(function (name) {
    all[name] = headers[name];
  });
  return fetch(address, {
    method: 'POST',
    credentials: 'same-origin',
    keepalive: true,
    headers: all,
    body: new URLSearchParams(fields).toString()
  }).then(function (answer) {
    return answer.text().then(function (text) {
      return { answer: answer, text: text };
    });
  });
}

// Tells the box's own scripts (its size, its draft, completions) that its
// text changed.
export function announceInput(box) {
  box.dispatchEvent(new Event('input', { bubbles: true }));
}

export function escapeValue(value) {
  return window.CSS && CSS.escape ? CSS.escape(value) : value.replace(/["\\]/g, '\\$&');
}

// The text before the first blank line, trimmed: a plain answer's own words.
export function firstParagraph(text) {
  return String(text || '').split(/\r?\n\s*\r?\n/)[0].trim();
}

export function wire() {
  window.tessalineHref = href;
}
