// Conversation panes (data-pane-shell="session" holding #latest) kept as
// the reader left them, in session storage under "cpane1:" + address, so
// that coming back shows them at once while a fresh pane is asked for: at
// most 8 copies of at most 600,000 characters, 2,400,000 in all, none older
// than 30 minutes, and only for one person, organisation and machine (this
// origin, the link base and the signed-in viewer) at a time. Signing out
// (a form posted to …/logout) drops them all.
import { navKey, parse } from './addresses.mjs';
import { sessionMeta } from './fit.mjs';
import { takeFiles } from './pane_read.mjs';
import { pn } from './state.mjs';

export var PREFIX = 'cpane1:';
var MAX_COPIES = 8;
var MAX_COPY = 600000;
var MAX_TOTAL = 2400000;
var MAX_AGE = 30 * 60 * 1000;

function owner() {
  var chip = document.querySelector('.topbar__account .topbar__chip, .topbar__more-account .topbar__chip');
  var who = chip ? (chip.getAttribute('title') || chip.textContent || '').trim() : '';
  return location.origin + '|' + pn.base + '|' + who;
}

export function store() {
  try {
    return window.sessionStorage;
  } catch (e) {
    return null;
  }
}

// Every copy in storage: { key, at, owner, size }, oldest first. Copies of
// another owner and copies past their age are removed on the way.
export function copies() {
  var storage = store();
  if (!storage) return [];
  var me = owner();
  var now = Date.now();
  var out = [];
  var drop = [];
  for (var i = 0; i < storage.length; i++) {
    var key = storage.key(i);
    if (!key || key.indexOf(PREFIX) !== 0) continue;
    var text = storage.getItem(key) || '';
    var copy = null;
    try {
      copy = JSON.parse(text);
    } catch (e) {
      copy = null;
    }
    if (!copy || copy.owner !== me || typeof copy.at !== 'number' || now - copy.at > MAX_AGE || now < copy.at - 60000) {
      drop.push(key);
      continue;
    }
    out.push({ key: key, at: copy.at, size: key.length + text.length });
  }
  drop.forEach(function (key) {
    storage.removeItem(key);
  });
  return out.sort(function (a, b) {
    return a.at - b.at;
  });
}

export function readCopy(address) {
  var storage = store();
  if (!storage) return null;
  copies();
  try {
    var copy = JSON.parse(storage.getItem(PREFIX + address) || 'null');
    if (!copy || typeof copy.html !== 'string') return null;
    if (!Array.isArray(copy.sheets)) copy.sheets = [];
    if (!Array.isArray(copy.scripts)) copy.scripts = [];
    return copy;
  } catch (e) {
    return null;
  }
}

export function keepCopy(address, pane, scroll) {
  var storage = store();
  if (!storage || pane.shell !== 'session' || pane.retry) return;
  var copy = {
    v: 1,
    owner: owner(),
    at: Date.now(),
    title: pane.title,
    nav: pane.nav,
    shell: 'session',
    session: pane.session,
    scroll: scroll || 0,
    sheets: pane.sheets || [],
    scripts: pane.scripts || [],
    html: pane.html
  };
  var key = PREFIX + address;
  var text = JSON.stringify(copy);
  storage.removeItem(key);
  if (text.length > MAX_COPY) return;
  var kept = copies();
  var total = kept.reduce(function (sum, c) {
    return sum + c.size;
  }, 0);
  while (kept.length > 0 && (kept.length + 1 > MAX_COPIES || total + key.length + text.length > MAX_TOTAL)) {
    var oldest = kept.shift();
    storage.removeItem(oldest.key);
    total -= oldest.size;
  }
  try {
    storage.setItem(key, text);
  } catch (e) {
    /* storage full: this copy is not kept */
  }
}

export function dropCopies() {
  var storage = store();
  if (!storage) return;
  var keys = [];
  for (var i = 0; i < storage.length; i++) {
    var key = storage.key(i);
    if (key && key.indexOf(PREFIX) === 0) keys.push(key);
  }
  keys.forEach(function (key) {
    storage.removeItem(key);
  });
}

export function dropCopy(address) {
  var storage = store();
  if (storage) storage.removeItem(PREFIX + address);
}

// The files named by the pane on screen and those its markup holds now,
// each once, in that order.
export function joinFiles(shown, found) {
  var sheets = shown.sheets.concat(found.sheets.filter(function (href) {
    return shown.sheets.indexOf(href) < 0;
  }));
  var scripts = shown.scripts.concat(found.scripts.filter(function (file) {
    return !shown.scripts.some(function (known) {
      return known.src === file.src;
    });
  }));
  return { sheets: sheets, scripts: scripts };
}

// The conversation on screen as the reader leaves it.
export function keepShown() {
  var shown = pn.shown;
  if (pn.signingOut || shown.shell !== 'session') return;
  var detail = document.getElementById('detail');
  if (!detail || !detail.querySelector('#latest')) return;
  var clone = detail.cloneNode(true);
  clone.querySelectorAll('details.view-switch__more[open]').forEach(function (more) {
    more.removeAttribute('open');
  });
  clone.querySelectorAll('script[src*="session-rail-wide.js"]').forEach(function (script) {
    script.remove();
  });
  var files = joinFiles(shown, takeFiles(clone));
  clone.querySelectorAll('.htmx-settling, .htmx-swapping, .htmx-added').forEach(function (element) {
    element.classList.remove('htmx-settling', 'htmx-swapping', 'htmx-added');
  });
  keepCopy(shown.address, {
    shell: 'session',
    title: document.title,
    nav: shown.nav || navKey(location.href) || '',
    session: sessionMeta(),
    sheets: files.sheets,
    scripts: files.scripts,
    html: clone.innerHTML
  }, detail.scrollTop || window.scrollY);
}

// Nothing of this person is kept past signing out, not even the page being
// left.
export function onSubmit(event) {
  var form = event.target;
  if (!(form instanceof HTMLFormElement)) return;
  var url = parse(form.getAttribute('action') || location.href);
  if (url && /\/logout\/?$/.test(url.pathname)) {
    pn.signingOut = true;
    dropCopies();
  }
}

export function copyAddresses() {
  return copies().map(function (c) {
    return c.key.slice(PREFIX.length);
  });
}
