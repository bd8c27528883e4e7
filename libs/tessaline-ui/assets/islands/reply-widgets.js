// The reply widget loader. A reply's fenced block "widget:{kind}" (JSON, or
// diagram text for "mermaid") is drawn as a small interactive piece: this
// file finds the blocks, loads each kind's files on first use (the common
// kit, the kind's script and, for most kinds, its sheet), draws, and shows
// any failure in place with the block's source. Everything is drawn with DOM
// calls and text nodes. It defines the page-wide `MorvaneReplyWidgets`.
(function () {
  'use strict';
  if (window.MorvaneReplyWidgets) return;

  var TYPES = ['chart', 'table', 'form', 'buttons', 'timeline', 'compare', 'diff', 'map', 'mermaid', 'checklist',
    'tiles', 'schedule', 'meeting', 'image', 'doc', 'vyr', 'deploy', 'card', 'todo', 'decision', 'audio'];
  var WORDING = {
    chart: ['This chart', 'drawn', true],
    buttons: ['These buttons', 'shown', false],
    timeline: ['This timeline', 'drawn', true],
    compare: ['This comparison', 'shown', true],
    diff: ['This change', 'shown', true],
    map: ['These places', 'shown', true],
    mermaid: ['This diagram', 'drawn', false],
    tiles: ['These numbers', 'shown', true],
    doc: ['This document', 'shown', true],
    vyr: ['This Vyr', 'shown', true],
    todo: ['This to-do', 'shown', true],
  };
  var MAX_SOURCE = 500000;
  var SHOWN_SOURCE = 6000;
  var LOAD_WAIT_MS = 30000;
  var SET = 'set=2';
  var PREFIX = 'reply-widgets.';
  var UNKNOWN_LEAD = 'This part of the reply could not be shown: ';

  var script = document.currentScript;
  var base = script && script.src ? script.src : location.href;
  var nonce = script && (script.nonce || script.getAttribute('nonce'));

  function wording(kind) {
    return WORDING[kind] || ['This ' + kind, 'shown', true];
  }
  function noun(kind) {
    var w = wording(kind);
    return w[0] + ' could not be ' + w[1];
  }
  function known(kind) {
    return TYPES.indexOf(kind) >= 0;
  }

  var kit = {};
  var drawers = {};
  var files = {};
  var pending = new Set();

  function count(n) {
    return Number(n).toLocaleString('en-US');
  }

  function text(doc, name, className, words) {
    var node = doc.createElement(name);
    if (className) node.className = className;
    if (words !== undefined) node.appendChild(doc.createTextNode(words));
    return node;
  }

  function cleanTitle(value) {
    if (typeof kit.cleanLine === 'function' && typeof kit.cut === 'function') return kit.cut(kit.cleanLine(value), 200);
    return typeof value === 'string' ? value.replace(/\s+/g, ' ').trim().slice(0, 200) : '';
  }

  // Moves the attributes and children of `from` into `into`.
  function become(into, from) {
    while (into.attributes.length > 0) into.removeAttribute(into.attributes[0].name);
    for (var i = 0; i < from.attributes.length; i++) into.setAttribute(from.attributes[i].name, from.attributes[i].value);
    while (into.firstChild) into.removeChild(into.firstChild);
    while (from.firstChild) into.appendChild(from.firstChild);
    return into;
  }

  function failure(doc, kind, code, line, source) {
    var frame = text(doc, 'div', 'kit-rw kit-rw-failed');
    frame.setAttribute('data-kit-rw', kind);
    frame.setAttribute('data-kit-rw-error', code);
    frame.appendChild(text(doc, 'p', 'kit-rw-error', line));
    var pre = text(doc, 'pre', 'kit-rw-source');
    pre.setAttribute('tabindex', '0');
    pre.appendChild(text(doc, 'code', '', source.slice(0, SHOWN_SOURCE)));
    frame.appendChild(pre);
    if (source.length > SHOWN_SOURCE) {
      frame.appendChild(text(doc, 'p', 'kit-rw-more', count(source.length - SHOWN_SOURCE) + ' more characters not shown.'));
    }
    return frame;
  }

  function draw(doc, kind, data, source) {
    try {
      var drawn = drawers[kind](doc, data) || {};
      var frame = text(doc, 'div', 'kit-rw kit-rw--' + kind);
      frame.setAttribute('data-kit-rw', kind);
      var title = cleanTitle(drawn.title);
      if (title) {
        var head = text(doc, 'div', 'kit-rw-head');
        head.appendChild(text(doc, 'strong', '', title));
        frame.appendChild(head);
      }
      var body = text(doc, 'div', 'kit-rw-body');
      if (drawn.body) body.appendChild(drawn.body);
      frame.appendChild(body);
      return frame;
    } catch (e) {
      if (e && e.kitFailure) return failure(doc, kind, String(e.code || 'draw-error'), noun(kind) + ': ' + e.message, source);
      return failure(doc, kind, 'draw-error', noun(kind) + ': something went wrong while drawing it.', source);
    }
  }

  function address(name) {
    var url = new URL(PREFIX + name, base);
    var own = new URL(base).search.replace(/^\?/, '');
    url.search = '?' + (own ? own + '&' : '') + SET;
    return url.href;
  }

  // One shared promise per file; a file that fails or stays silent for 30 s
  // is removed and forgotten.
  function load(name) {
    if (files[name]) return files[name];
    var css = /\.css$/.test(name);
    var node = document.createElement(css ? 'link' : 'script');
    if (nonce) node.setAttribute('nonce', nonce);
    var promise = new Promise(function (resolve, reject) {
      var timer = setTimeout(function () {
        reject(new Error('timeout'));
      }, LOAD_WAIT_MS);
      node.addEventListener('load', function () {
        clearTimeout(timer);
        resolve();
      });
      node.addEventListener('error', function () {
        clearTimeout(timer);
        reject(new Error('failed'));
      });
      if (css) {
        node.rel = 'stylesheet';
        node.href = address(name);
        var baseSheet = document.querySelector('link[rel="stylesheet"][href*="reply-widgets.css"]');
        if (baseSheet && baseSheet.parentNode) baseSheet.parentNode.insertBefore(node, baseSheet.nextSibling);
        else document.head.appendChild(node);
      } else {
        node.src = address(name);
        node.async = false;
        document.head.appendChild(node);
      }
    }).catch(function (e) {
      if (node.parentNode) node.parentNode.removeChild(node);
      delete files[name];
      throw e;
    });
    files[name] = promise;
    return promise;
  }

  function loadKind(kind) {
    var wanted = [load('common.js'), load(kind + '.js')];
    if (wording(kind)[2]) wanted.push(load(kind + '.css'));
    return Promise.all(wanted).then(function () {
      if (!drawers[kind] || typeof kit.cleanLine !== 'function') {
        delete files[kind + '.js'];
        delete files['common.js'];
        throw new Error('not defined');
      }
    });
  }

  function renderFence(word, source, doc) {
    doc = doc || document;
    source = typeof source === 'string' ? source : '';
    var kind = '';
    try {
      kind = String(word || '')
        .replace(/^widget:/i, '')
        .toLowerCase()
        .replace(/["'\u201C\u201D\u2018\u2019`]/g, '')
        .slice(0, 40);
      if (!known(kind)) {
        return failure(
          doc,
          'unknown',
          'unknown-type',
          UNKNOWN_LEAD +
            (kind ? 'this page cannot draw \u201C' + kind + '\u201D pieces.' : 'it does not say what kind of piece it is.'),
          source,
        );
      }
      if (source.length > MAX_SOURCE) {
        return failure(doc, kind, 'too-large',
          noun(kind) + ': it is too large (' + count(source.length) + ' characters; the limit is 500,000).', source);
      }
      var data = source;
      if (kind !== 'mermaid') {
        try {
          data = JSON.parse(source);
        } catch (e) {
          return failure(doc, kind, 'bad-json', noun(kind) + ': its data could not be read.', source);
        }
      }
      if (drawers[kind] && typeof kit.cleanLine === 'function') return draw(doc, kind, data, source);
      var frame = text(doc, 'div', 'kit-rw kit-rw-loading kit-rw--' + kind);
      frame.setAttribute('data-kit-rw', kind);
      frame.setAttribute('aria-busy', 'true');
      var done = loadKind(kind)
        .then(function () {
          become(frame, draw(doc, kind, data, source));
        })
        .catch(function () {
          become(frame, failure(doc, kind, 'load-failed', wording(kind)[0] + ' could not be loaded. Reload the page to try again.', source));
        })
        .then(function () {
          pending.delete(done);
          frame.__kitRwDone = null;
        });
      frame.__kitRwDone = done;
      pending.add(done);
      return frame;
    } catch (e) {
      return failure(doc, known(kind) ? kind : 'unknown', 'draw-error', UNKNOWN_LEAD + 'something went wrong while drawing it.', source);
    }
  }

  function kindOf(code) {
    var m = /(?:^|\s)language-widget:(\S*)/i.exec(code.className || '');
    return m ? m[1] : '';
  }

  function upgrade(root) {
    root = root || document;
    var found = 0;
    var codes = Array.prototype.slice.call(root.querySelectorAll('code'));
    codes.forEach(function (code) {
      if (!/language-widget:/i.test(code.className || '')) return;
      if (code.closest('[data-kit-rw]')) return;
      var parent = code.parentNode;
      if (!parent) return;
      var target = parent.nodeName === 'PRE' ? parent : code;
      if (!target.parentNode) return;
      found += 1;
      var piece = renderFence('widget:' + kindOf(code), code.textContent || '', code.ownerDocument);
      target.parentNode.replaceChild(piece, target);
    });
    return found;
  }

  function whenDrawn(element) {
    var waits = [];
    var all = [element].concat(Array.prototype.slice.call(element.querySelectorAll ? element.querySelectorAll('[data-kit-rw]') : []));
    all.forEach(function (node) {
      if (node && node.__kitRwDone) waits.push(node.__kitRwDone);
    });
    return Promise.all(waits).then(function () {
      return element;
    });
  }

  function answer(root, later) {
    root = root || document;
    return whenDrawn(root).then(function () {
      var marked = 0;
      root.querySelectorAll('[data-kit-rw-answerable]').forEach(function (piece) {
        var detail = { later: later || [], marked: 0 };
        piece.dispatchEvent(new CustomEvent('morvane-reply-answer', { bubbles: false, detail: detail }));
        marked += detail.marked;
      });
      return marked;
    });
  }

  function define(kind, factory) {
    if (!known(kind) || typeof factory !== 'function' || drawers[kind]) return false;
    var drawer = factory(kit);
    if (typeof drawer !== 'function') return false;
    drawers[kind] = drawer;
    return true;
  }

  window.MorvaneReplyWidgets = {
    upgrade: upgrade,
    renderFence: renderFence,
    whenDrawn: whenDrawn,
    answer: answer,
    define: define,
    types: TYPES.slice(),
    event: 'morvane-reply-action',
    version: 2,
    kit: kit,
  };
})();
