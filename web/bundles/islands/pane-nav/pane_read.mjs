// Asking for an address's pane (request header X-Tessaline-Pane: 1) and
// reading the answer: a lone template[data-tessaline-pane] holding the
// page's body, its title (data-title), the frame it belongs in
// (data-pane-shell: session, list or page) and its top-bar section
// (data-nav). Only a pane of this origin is drawn as markup; the status
// lines of a panel that retries are kept as plain text.
import { parse } from './addresses.mjs';
import { heavyPage } from './fit.mjs';

function plainTexts(root) {
  root.querySelectorAll('.st-line, .err-body').forEach(function (element) {
    element.textContent = element.textContent;
  });
}

function readPane(text) {
  var parsed = new DOMParser().parseFromString(text, 'text/html');
  var template = parsed.querySelector('template[data-tessaline-pane]');
  if (!template) return null;
  // The pane is read in the parsed document, which has no window: a
  // picture of it is not fetched here, while the address is still the
  // page being left (its addresses are relative to its own page).
  var holder = parsed.createElement('div');
  holder.appendChild(parsed.importNode(template.content, true));
  var meta = holder.querySelector('meta[name="morvane-session"]');
  var session = null;
  if (meta) {
    session = { channel: meta.getAttribute('data-channel'), name: meta.getAttribute('data-name') };
    meta.remove();
  }
  var retry = !!holder.querySelector('[data-pane-retry]');
  if (retry) plainTexts(holder);
  var heavy = heavyPage(holder);
  var files = takeFiles(holder);
  return {
    title: template.getAttribute('data-title') || '',
    shell: template.getAttribute('data-pane-shell') || 'session',
    nav: template.getAttribute('data-nav') || '',
    session: session,
    retry: retry,
    heavy: heavy,
    sheets: files.sheets,
    scripts: files.scripts,
    html: holder.innerHTML
  };
}

// Whether a script of this `type` attribute runs in a page.
export function runs(type) {
  return !type || /^(text|application)\/javascript$|^module$/.test(type);
}

// The style sheets and scripts a pane names, in the order it names them,
// both taken out of its markup. The page's htmx drops every script it
// swaps in (allowScriptTags is off), so they run from here after the pane
// is shown. The sheets are linked beside the pane (showSheets). Files of
// another origin are dropped, as the page's policy would refuse them.
export function takeFiles(holder) {
  var sheets = [];
  var scripts = [];
  holder.querySelectorAll('link[rel~="stylesheet"][href]').forEach(function (link) {
    var url = parse(link.getAttribute('href'));
    if (url && url.origin === location.origin && sheets.indexOf(url.href) < 0) sheets.push(url.href);
    link.remove();
  });
  holder.querySelectorAll('script').forEach(function (script) {
    var src = script.getAttribute('src');
    var url = src ? parse(src) : null;
    var type = script.getAttribute('type') || '';
    if (url && url.origin === location.origin && runs(type)) {
      scripts.push({ src: url.href, defer: script.hasAttribute('defer'), module: type === 'module' });
    }
    script.remove();
  });
  return { sheets: sheets, scripts: scripts };
}

// The address an answer stands for: the one it came from, null when that
// is of another origin. An answer's address never carries the fragment that
// was asked for (#latest and the like): it stays with the address shown.
export function answerAddress(answerUrl, asked) {
  var final = parse(answerUrl) || asked;
  if (final.origin !== location.origin) return null;
  if (!final.hash && asked.hash) final.hash = asked.hash;
  return final;
}

export function fetchPane(url, signal) {
  return fetch(url.href, {
    headers: { 'X-Tessaline-Pane': '1' },
    credentials: 'same-origin',
    cache: 'no-store',
    signal: signal
  }).then(function (answer) {
    var final = answerAddress(answer.url, url);
    if (!final) return { pane: null, url: url };
    return answer.text().then(function (text) {
      return { pane: readPane(text), url: final };
    });
  });
}
