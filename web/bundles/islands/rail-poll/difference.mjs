// A difference answer laid over the live rail: each piece of the answer is
// matched to the live one (by version for a kept placeholder, by identity
// otherwise) and updated in place, so open groups, scroll, focus and the
// titles the page wrote stay. A placeholder the rail no longer holds fails
// the whole difference, and the next poll asks for one whole rail.
import { nowSeconds, paint, paintBadge } from './clock.mjs';
import { groups, rail } from './state.mjs';

// A piece's identity across two rails, or null for a piece matched by its
// place.
export function identity(el) {
  if (el.nodeType !== 1) return null;
  if (el.id) return '#' + el.id;
  if (el.matches('a.rail-row')) return 'row ' + el.getAttribute('href');
  if (el.matches('.rail-kids')) return 'kids ' + el.getAttribute('data-kids');
  if (el.matches('details.rail-group')) return 'group ' + el.getAttribute('data-group');
  if (el.matches('.rail-kid')) {
    var first = el.firstElementChild;
    if (first && first.tagName === 'A') return 'kid ' + first.getAttribute('href');
  }
  return null;
}

function isKeep(node) {
  return node.nodeType === 1 && node.tagName === 'TEMPLATE' && node.hasAttribute('data-rail-keep');
}

function Index(root) {
  this.byVersion = {};
  this.byIdentity = {};
  var nodes = root.querySelectorAll('[data-rail-v], [id], a.rail-row, .rail-kids, details.rail-group, .rail-kid');
  for (var i = 0; i < nodes.length; i++) {
    var el = nodes[i];
    var v = el.getAttribute('data-rail-v');
    if (v && !this.byVersion[v]) this.byVersion[v] = el;
    var id = identity(el);
    if (id && !this.byIdentity[id]) this.byIdentity[id] = el;
  }
}

function Fail(why) {
  this.why = why;
}

// The attributes the page owns on the live rail, kept over the answer's:
// a group's open state, the titles the clock writes.
export function owned(el, name) {
  if (name === 'open' && el.tagName === 'DETAILS') return true;
  if (name === 'title' && (el.classList.contains('rail-row__time') || el.classList.contains('rail-row__cooling')))
    return true;
  return false;
}

function takeAttributes(live, next) {
  var names = [];
  for (var i = 0; i < live.attributes.length; i++) names.push(live.attributes[i].name);
  for (var j = 0; j < names.length; j++) {
    if (!next.hasAttribute(names[j]) && !owned(live, names[j])) live.removeAttribute(names[j]);
  }
  for (var k = 0; k < next.attributes.length; k++) {
    var a = next.attributes[k];
    if (owned(live, a.name) && live.hasAttribute(a.name)) continue;
    if (live.getAttribute(a.name) !== a.value) live.setAttribute(a.name, a.value);
  }
}

// Replaces the placeholders inside an adopted node by the page's own
// elements.
function fillKept(node, index) {
  if (isKeep(node)) {
    var live = index.byVersion[node.getAttribute('data-rail-keep')];
    if (!live) throw new Fail('placeholder');
    return live;
  }
  if (node.nodeType !== 1) return node;
  var keeps = node.querySelectorAll('template[data-rail-keep]');
  for (var i = 0; i < keeps.length; i++) {
    var own = index.byVersion[keeps[i].getAttribute('data-rail-keep')];
    if (!own) throw new Fail('placeholder');
    keeps[i].parentNode.replaceChild(own, keeps[i]);
  }
  return node;
}

function update(live, next, index) {
  if (live.nodeType === 3 || live.nodeType === 8) {
    if (live.nodeValue !== next.nodeValue) live.nodeValue = next.nodeValue;
    return;
  }
  if (live.hasAttribute('data-rail-acct') && next.hasAttribute('data-rail-acct') &&
      live.getAttribute('data-rail-acct') === next.getAttribute('data-rail-acct') &&
      (live.hasAttribute('data-rail-acct-v') || next.hasAttribute('data-rail-acct-v'))) {
    return;
  }
  if (live.classList.contains('rail-row__time')) {
    if (next.hasAttribute('data-rail-at') || next.hasAttribute('data-rail-recent')) {
      takeAttributes(live, next);
      return;
    }
    live.removeAttribute('title');
    takeAttributes(live, next);
    mergeChildren(live, Array.prototype.slice.call(next.childNodes), index);
    return;
  }
  if (live.classList.contains('rail-row__cooling')) {
    takeAttributes(live, next);
    return;
  }
  takeAttributes(live, next);
  mergeChildren(live, Array.prototype.slice.call(next.childNodes), index);
}

function compatible(live, next) {
  if (!live || live.nodeType !== next.nodeType) return false;
  if (live.nodeType === 1) {
    if (live.tagName !== next.tagName) return false;
    if (identity(live) !== null || isKeep(live)) return false;
  }
  return true;
}

function mergeChildren(parent, list, index) {
  for (var i = 0; i < list.length; i++) {
    var next = list[i];
    var at = parent.childNodes[i] || null;
    var match = null;
    var fromKeep = false;
    if (isKeep(next)) {
      match = index.byVersion[next.getAttribute('data-rail-keep')];
      if (!match) throw new Fail('placeholder');
      fromKeep = true;
    } else {
      var id = next.nodeType === 1 ? identity(next) : null;
      if (next.nodeType === 1 && next.classList.contains('rail-kid') && isKeep(next.firstElementChild)) {
        var stand = index.byVersion[next.firstElementChild.getAttribute('data-rail-keep')];
        if (stand && stand.tagName === 'A') id = 'kid ' + stand.getAttribute('href');
      }
      if (id !== null) {
        match = index.byIdentity[id] || null;
      } else if (compatible(at, next)) {
        match = at;
      }
    }
    if (match) {
      if (match !== at) parent.insertBefore(match, at);
      if (!fromKeep) update(match, next, index);
    } else {
      var adopted = fillKept(document.importNode(next, true), index);
      parent.insertBefore(adopted, at);
    }
  }
  while (parent.childNodes.length > list.length) parent.removeChild(parent.lastChild);
}

function ageBadge(badge) {
  paintBadge(badge, nowSeconds());
}

function fillBadges(defs, index) {
  var sources = {};
  var kids = defs.children;
  for (var i = 0; i < kids.length; i++) {
    var def = kids[i];
    if (isKeep(def)) {
      var v = def.getAttribute('data-rail-keep');
      var name = def.getAttribute('data-rail-acct');
      var liveBadge = rail().querySelector('[data-rail-acct-v="' + CSS.escape(v) + '"]');
      if (!liveBadge) throw new Fail('badge');
      if (name) sources[name] = liveBadge;
    } else if (def.hasAttribute('data-rail-acct')) {
      sources[def.getAttribute('data-rail-acct')] = def;
    }
  }
  var badges = rail().querySelectorAll('[data-rail-acct]');
  for (var j = 0; j < badges.length; j++) {
    var badge = badges[j];
    var src = sources[badge.getAttribute('data-rail-acct')];
    if (!src || src === badge) continue;
    if (badge.getAttribute('data-rail-acct-v') === src.getAttribute('data-rail-acct-v')) continue;
    var copy = src.cloneNode(true);
    ageBadge(copy);
    takeAttributes(badge, copy);
    mergeChildren(badge, Array.prototype.slice.call(copy.childNodes), index);
  }
}

export function drawDifference(html) {
  var r = rail();
  var g = groups();
  if (!r || !g) return false;
  var tpl = document.createElement('template');
  tpl.innerHTML = html;
  var fragment = tpl.content;
  var index = new Index(r);
  try {
    var defs = fragment.querySelector('#rail-acct-defs');
    if (defs) defs.parentNode.removeChild(defs);
    var oob = fragment.querySelectorAll('[hx-swap-oob]');
    for (var i = 0; i < oob.length; i++) {
      var el = oob[i];
      el.parentNode.removeChild(el);
      var live = el.id ? document.getElementById(el.id) : null;
      if (!live) continue;
      el.removeAttribute('hx-swap-oob');
      mergeChildren(live, Array.prototype.slice.call(el.childNodes), index);
    }
    mergeChildren(g, Array.prototype.slice.call(fragment.childNodes), index);
    if (r.querySelector('template[data-rail-keep]')) return false;
    if (defs) fillBadges(defs, index);
  } catch (e) {
    if (e instanceof Fail) return false;
    throw e;
  }
  paint();
  return true;
}
