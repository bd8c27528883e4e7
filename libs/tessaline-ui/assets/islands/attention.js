/* The sessions that wait for the person, told outside the rail.

   Reads the rail's Needs you group (#rail-needs-you): every a.rail-row with
   data-attention (but "unread") is a waiting row. From them it writes

   - the tab title's count: "(3) " before the title, gone at none, put back
     when a pane switch writes a new title;
   - the tab icon: a rounded square in the page's accent colour, with a dot
     cut into its corner while a row waits;
   - the seen mark of the open session (meta morvane-session): while the tab
     is shown, the first marked row of the rail whose channel is the open
     one and whose reason clears on opening (decision, question, error,
     limit, unread; never approval) is posted once per page to
     sessions/{channel}/seen (never a GET); the rail is asked again when the
     post succeeds, and the mark is tried again at the next refresh when it
     fails;
   - desktop notifications, off until the person switches them on
     (local storage "tessaline.notify.v1" is "on" and the browser allows
     them): a waiting row not told before shows one, unless it is the open
     session in a shown, focused tab. What was waiting when the page loaded
     is not news: the first refresh only records it. The keys told live in
     local storage, shared by the tabs of one link base (newest 200).

   Refreshes after every htmx settle that may have changed what it reads
   (one of the rail or of the Needs you group, inside either, holding
   either, or gone from the page: the rail's own swaps, the group swapped
   out of band, a pane swapped whole), when a pane is drawn in place, when
   the tab is shown or the window focused, and once at start. A live row
   settled in the chat's landing, the head's pill and every other swap
   beside the rail change none of it, and a refresh after each of them read
   every marked row's address and the told keys again at every row. The accent
   is read from the computed style (which costs a style pass of the whole
   page) only when it may have changed: at start, when a pane is drawn in
   place, when the colour scheme or the root element's attributes (where
   the accent scripts write it) change; a settle alone reuses the last
   reading, so that a live row costs no style pass here. Wires the
   Settings switch (#notify-toggle) when the page has one. Offers
   window.tessalineAttention (refresh, waiting). Runs once a page. */
(function () {
  'use strict';
  if (window.__morvaneAttention) return;
  window.__morvaneAttention = true;

  var NOTIFY_KEY = 'tessaline.notify.v1';
  var TOLD_PREFIX = 'tessaline.attention-told.v1:';
  var TOLD_KEEP = 200;
  var FALLBACK_ACCENT = '#ab4725';
  var CLEARS_ON_OPEN = { decision: true, question: true, error: true, limit: true, unread: true };
  var TITLES = {
    approval: ' wants approval',
    decision: ' needs a decision',
    question: ' asks you something',
    limit: ' hit a usage limit',
    error: ' stopped on an error',
  };
  var COUNT_PREFIX = /^\(\d+\) /;

  var sentSeen = {};
  var recorded = false;
  var iconState = null;
  var titleWatch = null;
  // The accent last read, null until read or once something may have
  // changed it.
  var accentRead = null;

  function base() {
    var meta = document.querySelector('meta[name="tessaline-link-base"]');
    return ((meta && meta.getAttribute('content')) || '').replace(/\/+$/, '');
  }

  function openChannel() {
    var meta = document.querySelector('meta[name="morvane-session"]');
    var channel = meta ? meta.getAttribute('data-channel') : null;
    return channel || null;
  }

  // The channel of a row: the first path segment after the link base's
  // "/sessions/", decoded; null for a row that links elsewhere.
  function rowChannel(row) {
    var href = row.getAttribute('href') || '';
    var path;
    try {
      path = new URL(href, document.baseURI).pathname;
    } catch (e) {
      return null;
    }
    var prefix = base() + '/sessions/';
    if (path.indexOf(prefix) !== 0) return null;
    var segment = path.slice(prefix.length).split('/')[0];
    if (!segment) return null;
    try {
      return decodeURIComponent(segment);
    } catch (e) {
      return null;
    }
  }

  function describe(row) {
    var channel = rowChannel(row);
    if (channel === null) return null;
    return {
      channel: channel,
      reason: row.getAttribute('data-attention') || '',
      at: row.getAttribute('data-attention-at') || '',
      text: row.getAttribute('data-attention-text') || '',
      href: row.getAttribute('href') || '',
    };
  }

  function keyOf(item) {
    return item.channel + '|' + item.reason + '|' + item.at;
  }

  function waiting() {
    var group = document.getElementById('rail-needs-you');
    if (!group) return [];
    var out = [];
    group.querySelectorAll('a.rail-row[data-attention]').forEach(function (row) {
      if (row.getAttribute('data-attention') === 'unread') return;
      var item = describe(row);
      if (item) out.push(item);
    });
    return out;
  }

  // ---- title -----------------------------------------------------------------

  function writeTitle(count) {
    var plain = document.title.replace(COUNT_PREFIX, '');
    var wanted = count > 0 ? '(' + count + ') ' + plain : plain;
    if (document.title !== wanted) document.title = wanted;
  }

  function watchTitle() {
    if (titleWatch || typeof MutationObserver !== 'function') return;
    var title = document.querySelector('title');
    if (!title) return;
    titleWatch = new MutationObserver(function () {
      writeTitle(waiting().length);
    });
    titleWatch.observe(title, { childList: true, characterData: true, subtree: true });
  }

  // ---- icon ------------------------------------------------------------------

  function accent() {
    var value = '';
    try {
      value = getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();
    } catch (e) {
      value = '';
    }
    if (/^#[0-9a-fA-F]{3,8}$/.test(value)) return value;
    if (/^(?:rgb|rgba|oklch|hsl|hsla)\([^()<>"']*\)$/.test(value)) return value;
    return FALLBACK_ACCENT;
  }

  function iconSvg(colour, dot) {
    var mask = dot
      ? '<defs><mask id="m"><rect width="32" height="32" fill="#fff"/><circle cx="25" cy="7" r="9.5" fill="#000"/>' +
        '</mask></defs>'
      : '';
    var square = '<rect x="2" y="2" width="28" height="28" rx="7" fill="' + colour + '"' +
      (dot ? ' mask="url(#m)"' : '') + '/>';
    var mark = dot ? '<circle cx="25" cy="7" r="6.5" fill="' + colour + '"/>' : '';
    return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">' + mask + square + mark + '</svg>';
  }

  function currentAccent() {
    if (accentRead === null) accentRead = accent();
    return accentRead;
  }

  function accentMayChange() {
    accentRead = null;
  }

  function writeIcon(dot) {
    var colour = currentAccent();
    if (iconState && iconState.colour === colour && iconState.dot === dot) return;
    var link = document.querySelector('link[rel="icon"][data-tessaline-icon]');
    if (!link) {
      link = document.createElement('link');
      link.setAttribute('rel', 'icon');
      link.setAttribute('data-tessaline-icon', '');
      link.setAttribute('type', 'image/svg+xml');
      document.head.appendChild(link);
    }
    link.setAttribute('href', 'data:image/svg+xml,' + encodeURIComponent(iconSvg(colour, dot)));
    iconState = { colour: colour, dot: dot };
  }

  // ---- seen mark -------------------------------------------------------------

  function markSeen() {
    var open = openChannel();
    if (!open || document.visibilityState !== 'visible') return;
    var rows = document.querySelectorAll('.rail a.rail-row[data-attention]');
    for (var i = 0; i < rows.length; i++) {
      var item = describe(rows[i]);
      if (!item || item.channel !== open || !CLEARS_ON_OPEN[item.reason]) continue;
      var key = keyOf(item);
      if (sentSeen[key]) return;
      sentSeen[key] = true;
      post(item.channel, key);
      return;
    }
  }

  function post(channel, key) {
    fetch(base() + '/sessions/' + encodeURIComponent(channel) + '/seen', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'X-Tessaline-Seen': '1' },
    }).then(function (answer) {
      if (!answer.ok) {
        delete sentSeen[key];
        return;
      }
      var groups = document.getElementById('rail-groups');
      if (groups && window.htmx && typeof window.htmx.trigger === 'function') {
        window.htmx.trigger(groups, 'refreshRail');
      }
    }, function () {
      delete sentSeen[key];
    });
  }

  // ---- notifications -----------------------------------------------------------

  function storage() {
    try {
      return window.localStorage;
    } catch (e) {
      return null;
    }
  }

  function notifyChosen() {
    var store = storage();
    try {
      return !!store && store.getItem(NOTIFY_KEY) === 'on';
    } catch (e) {
      return false;
    }
  }

  function canNotify() {
    return typeof window.Notification === 'function' && window.Notification.permission === 'granted' && notifyChosen();
  }

  function readTold() {
    var store = storage();
    if (!store) return [];
    try {
      var list = JSON.parse(store.getItem(TOLD_PREFIX + base()) || '[]');
      return Array.isArray(list) ? list.filter(function (k) { return typeof k === 'string'; }) : [];
    } catch (e) {
      return [];
    }
  }

  function writeTold(list) {
    var store = storage();
    if (!store) return;
    try {
      store.setItem(TOLD_PREFIX + base(), JSON.stringify(list.slice(-TOLD_KEEP)));
    } catch (e) {
      // A full or refused storage tells again later; nothing else breaks.
    }
  }

  function show(item) {
    var body = item.text || (item.reason === 'approval' ? 'It is waiting for you to allow or deny a tool.'
                                                         : 'Open Tessaline to see it.');
    var note;
    try {
      note = new window.Notification(item.channel + (TITLES[item.reason] || ' needs you'), {
        body: body,
        tag: 'tessaline:' + base() + ':' + item.channel,
      });
    } catch (e) {
      return;
    }
    note.onclick = function () {
      try {
        window.focus();
      } catch (e) {
        // Focus is the browser's to grant.
      }
      var pane = window.tessalinePane;
      if (!(pane && typeof pane.go === 'function' && pane.go(item.href))) window.location.assign(item.href);
      note.close();
    };
  }

  function tell(items) {
    var told = readTold();
    var fresh = items.filter(function (item) {
      return told.indexOf(keyOf(item)) < 0;
    });
    var first = !recorded;
    recorded = true;
    if (fresh.length === 0) return;
    fresh.forEach(function (item) {
      told.push(keyOf(item));
    });
    writeTold(told);
    if (first || !canNotify()) return;
    var open = openChannel();
    var watching = document.visibilityState === 'visible' && document.hasFocus();
    fresh.forEach(function (item) {
      if (watching && item.channel === open) return;
      show(item);
    });
  }

  // ---- the Settings switch -----------------------------------------------------

  function stateLine(text) {
    var line = document.querySelector('[data-notify-state]');
    if (line) line.textContent = text;
  }

  function describeSwitch(toggle) {
    if (typeof window.Notification !== 'function') {
      toggle.setAttribute('aria-checked', 'false');
      stateLine('This browser cannot show desktop notifications.');
      return;
    }
    var now = canNotify();
    toggle.setAttribute('aria-checked', now ? 'true' : 'false');
    if (window.Notification.permission === 'denied') {
      stateLine('Your browser blocks notifications for this site. Allow them in the site settings for this address, ' +
        'then switch this on again.');
    } else {
      stateLine(now ? 'On in this browser.' : 'Off in this browser.');
    }
  }

  function choose(value) {
    var store = storage();
    try {
      if (store) store.setItem(NOTIFY_KEY, value);
    } catch (e) {
      // The choice holds for this page only.
    }
  }

  function wireSwitch() {
    var toggle = document.getElementById('notify-toggle');
    if (!toggle || toggle.__tessalineNotify) return;
    toggle.__tessalineNotify = true;
    toggle.disabled = typeof window.Notification !== 'function';
    describeSwitch(toggle);
    toggle.addEventListener('click', function () {
      // The switch flips its own aria-checked; read it once it has.
      setTimeout(function () {
        var on = toggle.getAttribute('aria-checked') === 'true';
        if (!on || typeof window.Notification !== 'function') {
          choose('off');
          describeSwitch(toggle);
          return;
        }
        if (window.Notification.permission === 'granted') {
          choose('on');
          describeSwitch(toggle);
          return;
        }
        // Until the browser answers, the switch stays off beside its line
        // (notifications cannot show yet): it turns on only with a grant.
        describeSwitch(toggle);
        Promise.resolve(window.Notification.requestPermission()).then(function (answer) {
          choose(answer === 'granted' ? 'on' : 'off');
          describeSwitch(toggle);
        }, function () {
          choose('off');
          describeSwitch(toggle);
        });
      }, 0);
    });
  }

  // ---- refresh -------------------------------------------------------------------

  function refresh() {
    if (!document.getElementById('rail-needs-you')) return;
    var items = waiting();
    writeTitle(items.length);
    watchTitle();
    writeIcon(items.length > 0);
    markSeen();
    tell(items);
  }

  function start() {
    // The Settings switch works on any page that shows it, with a rail or
    // without (a settings pane drawn into a page of its own).
    wireSwitch();
    if (!document.getElementById('rail-needs-you')) {
      writeIcon(false);
      return;
    }
    refresh();
  }

  window.tessalineAttention = { refresh: refresh, waiting: waiting };

  // The icon follows an accent written later (the desktop's, a pane's
  // look) without waiting for the next refresh.
  function accentChanged() {
    accentMayChange();
    if (iconState) writeIcon(iconState.dot);
  }

  function watchAccent() {
    if (typeof MutationObserver === 'function') {
      new MutationObserver(accentChanged).observe(document.documentElement, { attributes: true });
    }
    if (window.matchMedia) {
      var scheme = window.matchMedia('(prefers-color-scheme: dark)');
      if (typeof scheme.addEventListener === 'function') scheme.addEventListener('change', accentChanged);
    }
  }

  // Whether a settled swap's element may hold what a refresh reads: it is
  // the rail, its groups or the Needs you group, sits inside one, holds
  // one, or has left the page (an outer swap's old element).
  function touchesRail(target) {
    if (!(target instanceof Element) || !target.isConnected) return true;
    var places = [
      document.querySelector('.rail'),
      document.getElementById('rail-groups'),
      document.getElementById('rail-needs-you'),
    ];
    for (var i = 0; i < places.length; i++) {
      var el = places[i];
      if (el && (target.contains(el) || el.contains(target))) return true;
    }
    return false;
  }

  watchAccent();
  document.addEventListener('htmx:afterSettle', function (event) {
    if (touchesRail(event.target)) refresh();
  });
  document.addEventListener('tessaline:pane-enter', function () {
    accentMayChange();
    refresh();
    setTimeout(wireSwitch, 0);
  });
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') refresh();
  });
  window.addEventListener('focus', refresh);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
