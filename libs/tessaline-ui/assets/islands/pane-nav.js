/* Navigation beside the rail without loading a whole page.

   A click on a link of this origin under the link base asks the server for
   the address's pane (request header X-Tessaline-Pane: 1): a lone
   template[data-tessaline-pane] holding the page's body, its title
   (data-title), the frame it belongs in (data-pane-shell: session, list or
   page) and its top-bar section (data-nav). The pane is swapped into the
   page on screen when it fits:

     the page on screen        takes
     session (#detail + rail)  every pane
     list (#detail only)       page and list panes; session panes from 861 px
     plain (main.shell only)   page panes (unwrapped from .detail__page > .shell)

   Anything else (a pane that does not fit, an answer that is not a pane, a
   page with the flow editor, voice or the prompt editor) loads as a whole
   page. The style sheets a pane links are linked just before it, in a
   holder of their own, while it is shown. Around a swap the address, the
   title, the rail's selected row and the top bar's active link follow, and
   the document hears tessaline:pane-leave and tessaline:pane-enter.

   Conversation panes (data-pane-shell="session" holding #latest) are kept
   as the reader left them, in session storage under "cpane1:" + address, so
   that coming back shows them at once while a fresh pane is asked for: at
   most 8 copies of at most 600,000 characters, 2,400,000 in all, none older
   than 30 minutes, and only for one person, organisation and machine (this
   origin, the link base and the signed-in viewer) at a time. Signing out
   (a form posted to …/logout) drops them all. Once a conversation has stayed
   5 s, and the tab is shown and idle, the panes of up to three recent
   sessions of the rail are fetched ahead, one at a time, at most 12 in any
   10 minutes.

   Starts only with the tessaline-link-base meta and fetch, pushState,
   DOMParser and htmx.swap. Only a pane of this origin is drawn as markup;
   the status lines of a panel that retries are kept as plain text. Exposes
   tessalinePane; a second run does nothing. */
(function () {
  'use strict';
  if (window.tessalinePane) return;
  var baseMeta = document.querySelector('meta[name="tessaline-link-base"]');
  if (!baseMeta || typeof window.fetch !== 'function' || !window.history || typeof history.pushState !== 'function' ||
      typeof window.DOMParser !== 'function' || !window.htmx || typeof window.htmx.swap !== 'function') {
    return;
  }

  var BASE = (baseMeta.getAttribute('content') || '').replace(/\/+$/, '');
  var PREFIX = 'cpane1:';
  var MAX_COPIES = 8;
  var MAX_COPY = 600000;
  var MAX_TOTAL = 2400000;
  var MAX_AGE = 30 * 60 * 1000;
  var AHEAD_KEY = 'tessaline.pane.ahead';
  var AHEAD_LIMIT = 12;
  var AHEAD_WINDOW = 10 * 60 * 1000;
  var AHEAD_STAY = 5000;
  var AHEAD_RECENT = 24 * 3600 * 1000;
  var HEAVY = /\/islands\/(flow-editor|voice|monaco-prompt)\.js(?:[?#]|$)/;
  var wide = window.matchMedia ? window.matchMedia('(min-width: 861px)') : null;

  // ---- addresses ------------------------------------------------------------

  function parse(address) {
    try {
      return new URL(address, location.href);
    } catch (e) {
      return null;
    }
  }

  // An address this script may take: this origin, under the link base, not
  // a file or an API answer.
  function candidate(address) {
    var url = parse(address);
    if (!url || url.origin !== location.origin) return null;
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    var path = url.pathname;
    if (path !== BASE && path.indexOf(BASE + '/') !== 0) return null;
    if (/^\/(static|api)(\/|$)/.test(path.slice(BASE.length))) return null;
    return url;
  }

  function addressOf(url) {
    return url.pathname + url.search;
  }

  // The top-bar section an address belongs to.
  function navKey(address) {
    var url = parse(address);
    if (!url || url.origin !== location.origin) return null;
    var path = url.pathname;
    if (path === BASE || path === BASE + '/') return 'home';
    if (path.indexOf(BASE + '/') !== 0) return null;
    return path.slice(BASE.length + 1).split('/')[0];
  }

  // ---- the page on screen -----------------------------------------------------

  function pageType() {
    if (document.getElementById('detail')) {
      return document.getElementById('session-rail-panel') ? 'session' : 'list';
    }
    return document.querySelector('main.shell') ? 'plain' : null;
  }

  function heavyPage(root) {
    var scripts = (root || document).querySelectorAll('script[src]');
    for (var i = 0; i < scripts.length; i++) {
      if (HEAVY.test(scripts[i].getAttribute('src') || '')) return true;
    }
    return false;
  }

  function fits(shell, type) {
    if (shell === 'page') return type === 'session' || type === 'list' || type === 'plain';
    if (type === 'plain') return false;
    if (shell === 'list') return true;
    // A conversation beside a list page needs the room of a wide window.
    return type === 'session' || (type === 'list' && !!wide && wide.matches);
  }

  function sessionMeta() {
    var meta = document.querySelector('meta[name="morvane-session"]');
    return meta ? { channel: meta.getAttribute('data-channel'), name: meta.getAttribute('data-name') } : null;
  }

  // What is on screen now.
  var shown = {
    address: addressOf(location),
    shell: pageType() === 'session' ? 'session' : pageType() === 'list' ? 'list' : 'page',
    nav: null,
    session: sessionMeta(),
    // The files the pane on screen named (those of the whole load are in
    // its markup).
    sheets: [],
    scripts: []
  };

  // ---- reading a pane ---------------------------------------------------------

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

  // The style sheets and scripts a pane names, in the order it names them,
  // both taken out of its markup. The page's htmx drops every script it
  // swaps in (allowScriptTags is off), so they run from here after the pane
  // is shown. The sheets are linked beside the pane (showSheets). Files of
  // another origin are dropped, as the page's policy would refuse them.
  function takeFiles(holder) {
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
      var runs = !type || /^(text|application)\/javascript$|^module$/.test(type);
      if (url && url.origin === location.origin && runs) {
        scripts.push({ src: url.href, defer: script.hasAttribute('defer'), module: type === 'module' });
      }
      script.remove();
    });
    return { sheets: sheets, scripts: scripts };
  }

  function fetchPane(url, signal) {
    return fetch(url.href, {
      headers: { 'X-Tessaline-Pane': '1' },
      credentials: 'same-origin',
      cache: 'no-store',
      signal: signal
    }).then(function (answer) {
      var final = parse(answer.url) || url;
      if (final.origin !== location.origin) return { pane: null, url: url };
      // An answer's address never carries the fragment that was asked for
      // (#latest and the like): it stays with the address shown.
      if (!final.hash && url.hash) final.hash = url.hash;
      return answer.text().then(function (text) {
        return { pane: readPane(text), url: final };
      });
    });
  }

  // ---- copies in session storage ---------------------------------------------

  function owner() {
    var chip = document.querySelector('.topbar__account .topbar__chip, .topbar__more-account .topbar__chip');
    var who = chip ? (chip.getAttribute('title') || chip.textContent || '').trim() : '';
    return location.origin + '|' + BASE + '|' + who;
  }

  function store() {
    try {
      return window.sessionStorage;
    } catch (e) {
      return null;
    }
  }

  // Every copy in storage: { key, at, owner, size }, oldest first. Copies of
  // another owner and copies past their age are removed on the way.
  function copies() {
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

  function readCopy(address) {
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

  function keepCopy(address, pane, scroll) {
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

  function dropCopies() {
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

  function dropCopy(address) {
    var storage = store();
    if (storage) storage.removeItem(PREFIX + address);
  }

  var signingOut = false;

  // The conversation on screen as the reader leaves it.
  function keepShown() {
    if (signingOut || shown.shell !== 'session') return;
    var detail = document.getElementById('detail');
    if (!detail || !detail.querySelector('#latest')) return;
    var clone = detail.cloneNode(true);
    clone.querySelectorAll('details.view-switch__more[open]').forEach(function (more) {
      more.removeAttribute('open');
    });
    clone.querySelectorAll('script[src*="session-rail-wide.js"]').forEach(function (script) {
      script.remove();
    });
    var files = takeFiles(clone);
    var sheets = shown.sheets.concat(files.sheets.filter(function (href) {
      return shown.sheets.indexOf(href) < 0;
    }));
    var scripts = shown.scripts.concat(files.scripts.filter(function (file) {
      return !shown.scripts.some(function (known) {
        return known.src === file.src;
      });
    }));
    clone.querySelectorAll('.htmx-settling, .htmx-swapping, .htmx-added').forEach(function (element) {
      element.classList.remove('htmx-settling', 'htmx-swapping', 'htmx-added');
    });
    keepCopy(shown.address, {
      shell: 'session',
      title: document.title,
      nav: shown.nav || navKey(location.href) || '',
      session: sessionMeta(),
      sheets: sheets,
      scripts: scripts,
      html: clone.innerHTML
    }, detail.scrollTop || window.scrollY);
  }

  document.addEventListener('submit', function (event) {
    var form = event.target;
    if (!(form instanceof HTMLFormElement)) return;
    var url = parse(form.getAttribute('action') || location.href);
    if (url && /\/logout\/?$/.test(url.pathname)) {
      // Nothing of this person is kept past signing out, not even the page
      // being left.
      signingOut = true;
      dropCopies();
    }
  }, true);

  // ---- placing a pane ---------------------------------------------------------

  // ---- the files a pane needs -------------------------------------------------------

  // Scripts this page has run, by path: those of the whole load and those
  // panes brought. A script runs once per page; it sets up what later panes
  // bring through its mount or its page events.
  var ran = {};
  document.querySelectorAll('script[src]').forEach(function (script) {
    var url = parse(script.getAttribute('src'));
    if (url) ran[url.pathname] = true;
  });

  // Scripts that set up the part of the page they find each time they run
  // (their copies share one state), so every pane that names them runs them
  // again: the loading placeholder's and the subagents section's.
  var EACH_TIME = /\/islands\/(part-load|subagents-refresh)\.js$/;

  // The mounts of scripts already here, called on every pane swapped in.
  var MOUNTS = ['tessalineChatViewMount', 'morvaneTalkMount', 'morvaneCsetMount'];

  // A sheet that does not answer within this time no longer holds the pane.
  var SHEET_WAIT = 5000;

  // The pane's sheets apply while it is shown and go with it, as on the
  // page loaded whole: they are linked in a hidden holder just before the
  // pane, where its own links stood in the page's order. (A sheet linked
  // into the head from here stalls the window's engine: it stops drawing
  // the page after the swap.) A sheet the next pane names too stays linked
  // as it is: each change to the page's sheets makes the window's engine
  // rebuild the page's style and the fonts it uses, and what it built for
  // the fonts stays held until the engine runs short of memory (about 3 MB
  // for every chat picked from the rail, bench/window_memory_walk.sh).
  // Before the swap each sheet is fetched once into the browser's cache,
  // so that it applies as soon as the pane is in; the pane is held hidden
  // until it does.
  var fetchedSheets = {};
  var sheetHolder = null;

  // Links exactly `list` (addresses, in order) beside `target`; returns the
  // links.
  function showSheets(target, list) {
    if (!sheetHolder || !sheetHolder.isConnected || sheetHolder.nextElementSibling !== target) {
      if (sheetHolder) sheetHolder.remove();
      sheetHolder = document.createElement('div');
      sheetHolder.hidden = true;
      sheetHolder.setAttribute('data-tessaline-pane-sheets', '');
      target.parentNode.insertBefore(sheetHolder, target);
    }
    var linked = {};
    Array.prototype.forEach.call(sheetHolder.children, function (link) {
      linked[link.href] = link;
    });
    var links = [];
    (list || []).forEach(function (href, i) {
      var link = linked[href];
      delete linked[href];
      if (!link) {
        link = document.createElement('link');
        link.rel = 'stylesheet';
        link.href = href;
      }
      if (sheetHolder.children[i] !== link) sheetHolder.insertBefore(link, sheetHolder.children[i] || null);
      links.push(link);
    });
    Object.keys(linked).forEach(function (href) {
      linked[href].remove();
    });
    return links;
  }

  function loadSheets(list) {
    var waits = [];
    (list || []).forEach(function (href) {
      if (!fetchedSheets[href]) {
        fetchedSheets[href] = fetch(href, { credentials: 'same-origin' }).then(function (answer) {
          return answer.text();
        }).then(function () {}, function () {
          delete fetchedSheets[href];
        });
      }
      waits.push(fetchedSheets[href]);
    });
    if (!waits.length) return Promise.resolve();
    return Promise.race([
      Promise.all(waits),
      new Promise(function (done) {
        setTimeout(done, SHEET_WAIT);
      })
    ]);
  }

  // Holds the swapped pane hidden until every sheet linked for it (and
  // any left in its markup) applies (or failed, or took too long): never an
  // unstyled pane on screen.
  function holdUntilStyled(target, links) {
    var all = links.concat(Array.prototype.slice.call(target.querySelectorAll('link[rel~="stylesheet"]')));
    var pending = all.filter(function (link) {
      return !link.sheet;
    });
    var hold = (target.__paneHold = {});
    if (!pending.length) {
      target.style.removeProperty('visibility');
      return;
    }
    target.style.visibility = 'hidden';
    var left = pending.length;
    var timer = null;
    var show = function () {
      if (timer) clearTimeout(timer);
      timer = null;
      left = 0;
      // A later pane holds the page now: its own sheets decide.
      if (target.__paneHold === hold) target.style.removeProperty('visibility');
    };
    pending.forEach(function (link) {
      var settled = function () {
        if (--left <= 0) show();
      };
      link.addEventListener('load', settled, { once: true });
      link.addEventListener('error', settled, { once: true });
    });
    timer = setTimeout(show, SHEET_WAIT);
  }

  // Runs the scripts a pane names as a whole load would: the plain ones
  // first, then the deferred ones, each in the pane's order, every one only
  // once but those that run each time; then the mounts of the scripts that
  // were already here. A script new to the page sets itself up when it runs.
  function runScripts(target, scripts) {
    var list = scripts || [];
    var order = list.filter(function (file) {
      return !file.defer;
    }).concat(list.filter(function (file) {
      return file.defer;
    }));
    var fresh = {};
    order.forEach(function (file) {
      var url = parse(file.src);
      if (!url || url.origin !== location.origin) return;
      var again = EACH_TIME.test(url.pathname);
      if (ran[url.pathname] && !again) return;
      ran[url.pathname] = true;
      fresh[url.pathname] = true;
      var element = document.createElement('script');
      if (file.module) element.type = 'module';
      element.async = false;
      if (again) {
        element.addEventListener('load', function () {
          element.remove();
        });
      }
      element.src = url.href;
      document.head.appendChild(element);
    });
    MOUNTS.forEach(function (name) {
      if (typeof window[name] !== 'function') return;
      try {
        window[name](target);
      } catch (e) {
        console.warn(name + ' failed after a pane swap.', e);
      }
    });
  }

  function markTopbar(nav) {
    var links = document.querySelectorAll('.topbar a.topbar__link, .topbar a.topbar__more-link');
    links.forEach(function (link) {
      var active = !!nav && navKey(link.getAttribute('href') || '') === nav;
      var name = link.classList.contains('topbar__more-link') ? 'topbar__more-link--active' : 'topbar__link--active';
      link.classList.toggle(name, active);
    });
    document.querySelectorAll('.topbar details.topbar__more').forEach(function (more) {
      var summary = more.querySelector(':scope > summary.topbar__link');
      var inMenu = Array.prototype.some.call(more.querySelectorAll('a.topbar__link--active, a.topbar__more-link--active'), function (link) {
        return !link.closest('.topbar__mobile');
      });
      if (summary) summary.classList.toggle('topbar__link--active', inMenu);
      more.open = false;
    });
  }

  function markRail(address) {
    var url = parse(address);
    document.querySelectorAll('.rail a.rail-row').forEach(function (row) {
      var rowUrl = parse(row.getAttribute('href') || '');
      // A row names the session's address; the session's own pages (its
      // chat, its tabs) lie below it.
      var selected =
        !!url &&
        !!rowUrl &&
        rowUrl.origin === url.origin &&
        (rowUrl.pathname === url.pathname || url.pathname.indexOf(rowUrl.pathname + '/') === 0);
      row.classList.toggle('rail-row--selected', selected);
      if (selected) row.setAttribute('aria-current', 'page');
      else row.removeAttribute('aria-current');
    });
  }

  // Points the rail's own requests (its refresh, the Show filter, the
  // search) at the session now on screen: each asks for the rows with `sel`
  // set to its channel, or with no `sel` off a session page, so that a
  // refreshed rail marks the session shown rather than the one the rail was
  // first drawn for. htmx reads an element's address when it sets the
  // element up, so a changed one is set up again.
  function pointRail(channel) {
    document.querySelectorAll('.rail [hx-get]').forEach(function (el) {
      var url = parse(el.getAttribute('hx-get') || '');
      if (!url || url.origin !== location.origin || !/\/sessions\/_rows$/.test(url.pathname)) return;
      var query = url.search.replace(/^\?/, '').split('&').filter(function (part) {
        return part !== '' && part.split('=')[0] !== 'sel';
      });
      // The query value as the server writes it: every byte but letters,
      // digits and "*-._" percent-encoded.
      if (channel) query.push('sel=' + encodeURIComponent(channel).replace(/[!'()~]/g, function (c) {
        return '%' + c.charCodeAt(0).toString(16).toUpperCase();
      }));
      var address = url.pathname + (query.length ? '?' + query.join('&') : '');
      if (el.getAttribute('hx-get') === address) return;
      el.setAttribute('hx-get', address);
      if (window.htmx && typeof window.htmx.process === 'function') window.htmx.process(el);
    });
  }

  function putSessionMeta(session) {
    var meta = document.head.querySelector('meta[name="morvane-session"]');
    if (!session) {
      if (meta) meta.remove();
      return;
    }
    if (!meta) {
      meta = document.createElement('meta');
      meta.setAttribute('name', 'morvane-session');
      document.head.appendChild(meta);
    }
    if (meta.getAttribute('data-channel') !== session.channel) meta.setAttribute('data-channel', session.channel || '');
    if (meta.getAttribute('data-name') !== session.name) meta.setAttribute('data-name', session.name || '');
  }

  function fire(name, detail) {
    document.dispatchEvent(new CustomEvent(name, { detail: detail }));
  }

  // The element a fragment names: its decoded text, or the text as written
  // when it does not decode (a lone "%" must not stop the swap half way).
  function hashTarget(hash) {
    var id = (hash || '').slice(1);
    if (!id) return null;
    try {
      id = decodeURIComponent(id);
    } catch (e) {
      /* kept as written */
    }
    return document.getElementById(id);
  }

  // Takes apart, node by node, a tree a swap took out of the page. The
  // window's engine frees a removed tree only once no script object of any
  // of its nodes is left, and those of a pane that was shown a while (its
  // listeners' nodes, the nodes its scripts looked up) are collected late:
  // until then each one kept the whole pane it was in (about 1 MB for every
  // chat picked from the rail, bench/window_memory_walk.sh). Taken apart,
  // each keeps only its own node.
  function dismantle(node) {
    var child;
    while ((child = node.lastChild)) {
      dismantle(child);
      node.removeChild(child);
    }
  }

  // Swaps the pane in; `how` holds the history step ('push', 'replace' or
  // 'none'), whether it came from a copy, and the scroll to put back.
  function place(pane, url, how) {
    var type = pageType();
    var target = type === 'plain' ? document.querySelector('main.shell') : document.getElementById('detail');
    if (!target) return false;
    var html = pane.html;
    if (type === 'plain') {
      // Unwrapped in a document without a window, as the pane was read.
      var holder = document.implementation.createHTMLDocument('').createElement('div');
      holder.innerHTML = html;
      var inner = holder.querySelector(':scope > .detail__page > .shell');
      if (inner) {
        // The sheets the pane links before its wrapper go along.
        html = Array.prototype.map.call(holder.querySelectorAll(':scope > link[rel~="stylesheet"]'), function (link) {
          return link.outerHTML;
        }).join('') + inner.innerHTML;
      }
    }
    var leaving = shown.session ? shown.session.channel : null;
    var kept = how.scroll === 'kept' ? target.scrollTop : how.scroll;
    if (how.leave !== false) fire('tessaline:pane-leave', { channel: leaving });
    var address = addressOf(url);
    if (how.history === 'push') history.pushState({ tessalinePane: 1 }, '', address + url.hash);
    else if (how.history === 'replace') history.replaceState({ tessalinePane: 1 }, '', address + url.hash);
    var sheets = showSheets(target, pane.sheets);
    var before = Array.prototype.slice.call(target.childNodes);
    window.htmx.swap(target, html, { swapStyle: 'innerHTML', swapDelay: 0, settleDelay: 0, ignoreTitle: true });
    before.forEach(function (node) {
      if (!node.isConnected) dismantle(node);
    });
    holdUntilStyled(target, sheets);
    if (pane.title) document.title = pane.title;
    putSessionMeta(pane.session);
    markTopbar(pane.nav);
    markRail(url.href);
    pointRail(pane.session ? pane.session.channel : null);
    shown = {
      address: address,
      shell: pane.shell,
      nav: pane.nav,
      session: pane.session,
      sheets: pane.sheets || [],
      scripts: pane.scripts || []
    };
    if (typeof kept === 'number') {
      target.scrollTop = kept;
    } else if (hashTarget(url.hash)) {
      hashTarget(url.hash).scrollIntoView();
    } else {
      // A page loaded whole opens at its top: the pane, and the window when
      // an earlier fragment scrolled it.
      target.scrollTop = 0;
      window.scrollTo(0, 0);
    }
    if (window.TarnelUI && typeof window.TarnelUI.init === 'function') window.TarnelUI.init(target);
    runScripts(target, pane.scripts);
    fire('tessaline:pane-enter', {
      channel: pane.session ? pane.session.channel : null,
      cached: !!how.copy,
      page: pane.shell !== 'session'
    });
    return true;
  }

  // Draws the pane once its sheets are loaded, so that it is never shown
  // unstyled; resolves with whether it drew (not when another navigation
  // began meanwhile).
  function placeStyled(pane, url, how, mine) {
    return loadSheets(pane.sheets).then(function () {
      return mine === navigation && place(pane, url, how);
    });
  }

  // ---- navigating ---------------------------------------------------------------

  var navigation = 0;
  var controller = null;
  var retryTimer = null;

  function stopWork() {
    navigation++;
    if (controller) controller.abort();
    controller = null;
    if (retryTimer) clearTimeout(retryTimer);
    retryTimer = null;
    stopAhead();
  }

  function wholePage(url, replace) {
    if (replace) location.replace(url.href);
    else location.assign(url.href);
  }

  function scheduleRetry(url, delay) {
    var mine = navigation;
    retryTimer = setTimeout(function () {
      retryTimer = null;
      if (mine !== navigation || addressOf(location) !== addressOf(url)) return;
      controller = window.AbortController ? new AbortController() : null;
      fetchPane(url, controller && controller.signal).then(function (got) {
        if (mine !== navigation) return;
        var pane = got.pane;
        if (!pane || pane.heavy || !fits(pane.shell, pageType())) {
          wholePage(url, true);
          return;
        }
        placeStyled(pane, got.url, { history: 'none', leave: false }, mine).then(function (drew) {
          if (!drew) return;
          if (pane.retry) scheduleRetry(url, Math.min(delay * 2, 30000));
          else afterPlaced(pane);
        });
      }, function () {
        if (mine !== navigation) return;
        scheduleRetry(url, Math.min(delay * 2, 30000));
      });
    }, delay);
  }

  function afterPlaced(pane) {
    if (pane.retry) scheduleRetry(parse(location.href), 2000);
    else if (pane.shell === 'session') startAhead();
  }

  // Takes the navigation to `url` in place. `history` is 'push' for a click,
  // 'none' for a step back or forward.
  function navigate(url, history) {
    var type = pageType();
    keepShown();
    stopWork();
    var mine = navigation;
    var address = addressOf(url);
    var copy = readCopy(address);
    var drewCopy = false;
    // The copy shows at once while the fresh pane is asked for; the fresh
    // pane always settles after it.
    var copyShown = copy && fits('session', type) ?
      placeStyled(copy, url, { history: history, copy: true, scroll: copy.scroll }, mine).then(function (drew) {
        drewCopy = drew;
      }) :
      Promise.resolve();
    controller = window.AbortController ? new AbortController() : null;
    fetchPane(url, controller && controller.signal).then(function (got) {
      return copyShown.then(function () {
        if (mine !== navigation) return;
        var pane = got.pane;
        if (!pane || pane.heavy || !fits(pane.shell, pageType())) {
          if (drewCopy) dropCopy(address);
          wholePage(got.url, drewCopy);
          return;
        }
        if (drewCopy && pane.html === copy.html) {
          afterPlaced(pane);
          return;
        }
        var how = drewCopy ? { history: 'none', leave: false, scroll: 'kept' } : { history: history };
        return placeStyled(pane, got.url, how, mine).then(function (drew) {
          if (!drew) return;
          if (drewCopy) fire('tessaline:pane-islands', { channel: pane.session ? pane.session.channel : null });
          afterPlaced(pane);
        });
      });
    }, function (error) {
      return copyShown.then(function () {
        if (mine !== navigation || (error && error.name === 'AbortError')) return;
        wholePage(url, drewCopy);
      });
    });
    return true;
  }

  function go(address) {
    var url = candidate(address);
    if (!url || !pageType() || heavyPage(document)) return false;
    return navigate(url, 'push');
  }

  function refresh() {
    if (shown.shell !== 'session' || !fits('session', pageType()) || heavyPage(document)) return false;
    var url = parse(location.href);
    stopWork();
    var mine = navigation;
    controller = window.AbortController ? new AbortController() : null;
    fetchPane(url, controller && controller.signal).then(function (got) {
      if (mine !== navigation || !got.pane || got.pane.heavy || !fits(got.pane.shell, pageType())) return;
      placeStyled(got.pane, got.url, { history: 'none', leave: false, scroll: 'kept' }, mine).then(function (drew) {
        if (drew) afterPlaced(got.pane);
      });
    }, function () {});
    return true;
  }

  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    var link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link || link.closest('[contenteditable], dialog')) return;
    if ((link.target && link.target !== '_self') || link.hasAttribute('download')) return;
    if (link.hasAttribute('data-popout') || link.hasAttribute('data-focus-open') || link.hasAttribute('data-no-pane')) return;
    if (link.matches('[hx-get], [hx-post], [data-hx-get], [data-hx-post]') || link.closest('[hx-boost="true"]')) return;
    var url = candidate(link.href);
    if (!url) return;
    // A link to a place on this same page is the browser's.
    if (url.hash && addressOf(url) === addressOf(location)) return;
    if (go(url.href)) event.preventDefault();
  });

  window.addEventListener('popstate', function (event) {
    if (addressOf(location) === shown.address) return;
    var url = candidate(location.href);
    if (!url || !(event.state && event.state.tessalinePane) || !pageType() || heavyPage(document)) {
      location.reload();
      return;
    }
    navigate(url, 'none');
  });

  window.addEventListener('pagehide', keepShown);

  // ---- looking ahead ------------------------------------------------------------

  var aheadTimer = null;
  var aheadRun = 0;

  function stopAhead() {
    aheadRun++;
    if (aheadTimer) clearTimeout(aheadTimer);
    aheadTimer = null;
  }

  function aheadLog() {
    var storage = store();
    var now = Date.now();
    var times = [];
    try {
      times = JSON.parse((storage && storage.getItem(AHEAD_KEY)) || '[]');
    } catch (e) {
      times = [];
    }
    return (Array.isArray(times) ? times : []).filter(function (t) {
      return typeof t === 'number' && now - t < AHEAD_WINDOW && t <= now;
    });
  }

  function spendAhead() {
    var times = aheadLog();
    if (times.length >= AHEAD_LIMIT) return false;
    times.push(Date.now());
    var storage = store();
    try {
      if (storage) storage.setItem(AHEAD_KEY, JSON.stringify(times));
    } catch (e) {
      /* counted in this page only */
    }
    return true;
  }

  // When a row's last event was, in milliseconds, or null.
  function lastEvent(row) {
    var time = row.querySelector('.rail-row__time');
    if (!time) return null;
    if (time.getAttribute('data-rail-recent') === '1') return Date.now();
    var at = Number(time.getAttribute('data-rail-at'));
    if (at > 0) return at * 1000;
    var m = /Last event: ([^;]+);/.exec(time.getAttribute('title') || '');
    var parsed = m ? Date.parse(m[1]) : NaN;
    return isNaN(parsed) ? null : parsed;
  }

  function aheadCandidates() {
    var now = Date.now();
    var rows = [];
    document.querySelectorAll('.rail a.rail-row').forEach(function (row) {
      if (row.classList.contains('rail-row--selected') || row.getAttribute('aria-current') === 'page') return;
      if (row.querySelector('.rail-row__time--elapsed')) return;
      var url = candidate(row.getAttribute('href') || '');
      if (!url || addressOf(url) === shown.address) return;
      var at = lastEvent(row);
      if (at === null || now - at > AHEAD_RECENT) return;
      rows.push({ url: url, at: at });
    });
    rows.sort(function (a, b) {
      return b.at - a.at;
    });
    return rows.slice(0, 3).filter(function (row) {
      return !readCopy(addressOf(row.url));
    });
  }

  function quiet() {
    var connection = navigator.connection;
    return document.visibilityState === 'visible' && !(connection && connection.saveData);
  }

  function whenIdle(fn) {
    if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(fn, { timeout: 2000 });
    else setTimeout(fn, 0);
  }

  function startAhead() {
    stopAhead();
    var run = aheadRun;
    aheadTimer = setTimeout(function () {
      aheadTimer = null;
      if (run !== aheadRun || shown.shell !== 'session' || !quiet()) return;
      whenIdle(function () {
        if (run !== aheadRun) return;
        var queue = aheadCandidates();
        (function next() {
          if (run !== aheadRun || queue.length === 0 || !quiet() || !spendAhead()) return;
          var url = queue.shift().url;
          fetchPane(url).then(function (got) {
            var pane = got.pane;
            if (pane && pane.shell === 'session' && !pane.retry && !pane.heavy && /\bid="latest"/.test(pane.html)) {
              keepCopy(addressOf(got.url), pane, 0);
            }
          }, function () {}).then(function () {
            whenIdle(next);
          });
        })();
      });
    }, AHEAD_STAY);
  }

  // ---- start --------------------------------------------------------------------

  try {
    var state = history.state && typeof history.state === 'object' ? history.state : {};
    if (!state.tessalinePane) history.replaceState(Object.assign({}, state, { tessalinePane: 1 }), '');
  } catch (e) {
    /* a state that cannot be copied: steps back load whole pages */
  }
  var activeLink = document.querySelector('.topbar a.topbar__link--active, .topbar a.topbar__more-link--active');
  shown.nav = activeLink ? navKey(activeLink.getAttribute('href') || '') : navKey(location.href);
  if (shown.shell === 'session' && document.getElementById('latest')) startAhead();

  window.tessalinePane = {
    version: 1,
    go: go,
    refresh: refresh,
    dropCopies: dropCopies,
    dropCopy: dropCopy,
    copies: function () {
      return copies().map(function (c) {
        return c.key.slice(PREFIX.length);
      });
    },
    state: function () {
      return { address: shown.address, shell: shown.shell, nav: shown.nav, page: pageType() };
    }
  };
})();
