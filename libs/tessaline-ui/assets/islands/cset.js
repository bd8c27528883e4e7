/* Choice sets: the message box's settings drawn as a face button over a menu
   of rows (div.cset > select?, button.cset__btn, div.cset__menu).

   A set with a native select keeps the select as the real form field: a
   pick writes the select and fires a bubbling "change"; "change" and
   "cset:sync" on the select redraw the face. A set without a select
   announces a pick of a radio row with the bubbling "cset:choose" (detail:
   the row) on its root and leaves the saving to the page; link rows
   navigate. The face button mirrors its select's lock.

   On a phone (the media query PHONE) the run-settings strip folds into its
   summary button (button.cset-sum), which opens every menu at once as a
   sheet with a scrim and keeps Tab inside it.

   morvaneCsetMount() mounts every set of the document; the page-navigation
   script calls it again after a pane swap, and each mount aborts the
   document and window listeners of the one before. morvaneCsetOpen(key)
   opens a set's menu by its data-cset. No request, nothing stored. */
(function () {
  'use strict';

  var PHONE = '(max-width: 767px), (pointer: coarse) and (max-height: 500px)';
  var LOCKED = 'A turn is running. Change this when it ends, or interrupt it first.';
  var STRIP_LOCKED = 'A turn is running. Change these when it ends, or interrupt it first.';
  var CHECK = '<path d="M5 10.4l3.2 3.1L15 6.6"/>';

  function child(root, cls) {
    for (var c = root.firstElementChild; c; c = c.nextElementSibling) {
      if (c.classList.contains(cls)) return c;
    }
    return null;
  }

  function childTag(root, tag) {
    for (var c = root.firstElementChild; c; c = c.nextElementSibling) {
      if (c.tagName === tag) return c;
    }
    return null;
  }

  function phone() {
    return window.matchMedia && window.matchMedia(PHONE).matches;
  }

  function isRadio(row) {
    return row.getAttribute('role') === 'menuitemradio';
  }

  function rowsOf(menu) {
    return Array.prototype.slice.call(menu.querySelectorAll('.cset-item'));
  }

  function usableRows(menu) {
    return rowsOf(menu).filter(function (r) {
      return !r.hidden && r.getAttribute('aria-disabled') !== 'true';
    });
  }

  function svg(inner) {
    var ns = 'http://www.w3.org/2000/svg';
    var s = document.createElementNS(ns, 'svg');
    s.setAttribute('class', 'ui-ico');
    s.setAttribute('viewBox', '0 0 20 20');
    s.setAttribute('aria-hidden', 'true');
    s.innerHTML = inner;
    return s;
  }

  function mount() {
    if (window.__csetMount) window.__csetMount.abort();
    var controller = new AbortController();
    window.__csetMount = controller;
    var signal = controller.signal;
    // Until this mount finds sets, there is none to open: the one before
    // must not keep the sets of a pane swapped out.
    window.morvaneCsetOpen = function () {
      return false;
    };
    if (!document.querySelector('.cset')) return;

    var open = null; // { set, btn, menu }
    var sheet = null; // { strip, sum, scrim }
    var sets = [];

    function Set(root) {
      this.root = root;
      this.btn = child(root, 'cset__btn');
      this.menu = child(root, 'cset__menu');
      this.select = childTag(root, 'SELECT');
      this.dynamic = root.hasAttribute('data-dynamic');
    }

    Set.prototype.radios = function () {
      return rowsOf(this.menu).filter(isRadio);
    };

    // The checked row: the select's value (or its data-match), else the
    // rows' own aria-checked. Every radio row is rewritten to match.
    Set.prototype.resync = function () {
      var rows = this.radios();
      var current = null;
      var value = this.select ? this.select.value : null;
      rows.forEach(function (row) {
        var on;
        if (value !== null) {
          on = row.getAttribute('data-value') === value || row.getAttribute('data-match') === value;
        } else {
          on = row.getAttribute('aria-checked') === 'true';
        }
        row.setAttribute('aria-checked', on ? 'true' : 'false');
        if (on) current = row;
      });
      return current;
    };

    Set.prototype.rebuild = function () {
      if (!this.dynamic || !this.select) return;
      var opts = this.menu.querySelector('.cset__opts');
      if (!opts) return;
      opts.textContent = '';
      Array.prototype.forEach.call(this.select.options, function (o) {
        var b = document.createElement('button');
        b.type = 'button';
        b.className = 'cset-item';
        b.setAttribute('role', 'menuitemradio');
        b.setAttribute('data-value', o.value);
        b.setAttribute('aria-checked', o.selected ? 'true' : 'false');
        b.tabIndex = -1;
        if (o.disabled) b.setAttribute('aria-disabled', 'true');
        var check = document.createElement('span');
        check.className = 'cset-item__check';
        check.setAttribute('aria-hidden', 'true');
        check.appendChild(svg(CHECK));
        b.appendChild(check);
        b.appendChild(document.createElement('span'));
        var text = document.createElement('span');
        text.className = 'cset-item__text';
        var name = document.createElement('span');
        name.textContent = o.getAttribute('data-name') || o.textContent;
        text.appendChild(name);
        if (o.hasAttribute('data-desc')) {
          var desc = document.createElement('span');
          desc.className = 'cset-item__desc';
          desc.textContent = o.getAttribute('data-desc');
          text.appendChild(desc);
        }
        b.appendChild(text);
        opts.appendChild(b);
      });
    };

    Set.prototype.redraw = function () {
      var face = this.btn.querySelector('.cset__face');
      if (this.dynamic && this.select) {
        var o = this.select.options[this.select.selectedIndex];
        var label = face && face.querySelector('.cset__label');
        if (label && o) label.textContent = o.getAttribute('data-name') || o.textContent;
      } else {
        var current = this.resync();
        var hidden = current && current.querySelector('.cset-item__face');
        if (face && hidden) {
          face.textContent = '';
          for (var n = hidden.firstChild; n; n = n.nextSibling) face.appendChild(n.cloneNode(true));
          this.btn.setAttribute('data-tone', current.getAttribute('data-tone') || '');
        }
      }
      var text = this.btn.querySelector('.cset__label');
      var what = this.btn.getAttribute('data-what');
      if (what && text) this.btn.setAttribute('aria-label', what + ': ' + text.textContent);
      summaries();
    };

    Set.prototype.mirrorLock = function () {
      if (!this.select) return;
      var locked = this.select.disabled;
      this.btn.disabled = locked;
      if (locked) this.btn.title = LOCKED;
      else this.btn.removeAttribute('title');
      this.radios().forEach(function (row) {
        if (locked) row.setAttribute('aria-disabled', 'true');
        else if (!row.hasAttribute('data-off')) row.removeAttribute('aria-disabled');
      });
      if (locked && open && open.set === this) closeMenu(false);
      var strip = this.root.closest('.cset-strip');
      if (strip) lockStrip(strip);
    };

    function lockStrip(strip) {
      var locked = Array.prototype.some.call(strip.querySelectorAll('.cset > select[name]'), function (s) {
        return s.disabled;
      });
      if (locked) strip.setAttribute('data-locked', '');
      else strip.removeAttribute('data-locked');
      document.querySelectorAll('.cset-sum').forEach(function (sum) {
        if (sum.getAttribute('aria-controls') !== strip.id) return;
        if (locked) sum.title = STRIP_LOCKED;
        else sum.removeAttribute('title');
      });
    }

    function summaries() {
      document.querySelectorAll('.cset-sum').forEach(function (sum) {
        var strip = document.getElementById(sum.getAttribute('aria-controls') || '');
        var out = sum.querySelector('.cset-sum__text');
        if (!strip || !out) return;
        var words = [];
        strip.querySelectorAll('.cset[data-summary] > .cset__btn .cset__label').forEach(function (l) {
          var t = l.textContent;
          if (t !== 'Default') words.push(t);
        });
        out.textContent = words.join(' \u00b7 ');
      });
    }

    function setOf(el) {
      for (var i = 0; i < sets.length; i++) {
        if (sets[i].root === el || sets[i].root.contains(el)) {
          // The innermost set holding the element.
          var best = sets[i];
          for (var j = i + 1; j < sets.length; j++) {
            if (best.root.contains(sets[j].root) && sets[j].root.contains(el)) best = sets[j];
          }
          return best;
        }
      }
      return null;
    }

    function focusRow(menu, row) {
      rowsOf(menu).forEach(function (r) {
        r.tabIndex = r === row ? 0 : -1;
      });
      if (row) row.focus();
    }

    function place(btn, menu) {
      if (phone()) {
        menu.setAttribute('data-phone-sheet', '');
        menu.style.left = '';
        menu.style.top = '';
        return;
      }
      menu.removeAttribute('data-phone-sheet');
      var r = btn.getBoundingClientRect();
      var w = menu.offsetWidth;
      var h = menu.offsetHeight;
      var vw = window.innerWidth;
      var vh = window.innerHeight;
      var left = Math.max(8, Math.min(r.left, vw - 8 - w));
      var top = r.top - 6 - h;
      if (top < 8) {
        top = r.bottom + 6;
        if (top + h > vh - 8) top = vh - 8 - h;
      }
      if (top < 8) top = 8;
      menu.style.position = 'fixed';
      menu.style.left = Math.round(left) + 'px';
      menu.style.top = Math.round(top) + 'px';
    }

    function openMenu(set, up) {
      if (set.btn.disabled) return;
      if (open && open.set !== set) closeMenu(false);
      set.rebuild();
      var checked = set.resync();
      set.menu.hidden = false;
      set.btn.setAttribute('aria-expanded', 'true');
      open = { set: set, btn: set.btn, menu: set.menu };
      place(set.btn, set.menu);
      var rows = usableRows(set.menu);
      if (!rows.length) {
        set.menu.tabIndex = -1;
        set.menu.focus();
        return;
      }
      var target = checked && rows.indexOf(checked) >= 0 ? checked : rows[0];
      if (up && target === rows[0]) target = rows[rows.length - 1];
      focusRow(set.menu, target);
    }

    function closeMenu(restore) {
      if (!open) return;
      var was = open;
      open = null;
      was.menu.hidden = true;
      was.menu.removeAttribute('data-phone-sheet');
      was.btn.setAttribute('aria-expanded', 'false');
      if (restore) was.btn.focus();
    }

    function choose(set, row) {
      if (!row || row.hidden || row.getAttribute('aria-disabled') === 'true') return false;
      if (row.tagName === 'A') return 'link';
      if (!isRadio(row) || !row.hasAttribute('data-value')) return false;
      var value = row.getAttribute('data-value');
      if (set.select) {
        if (!set.select.disabled && set.select.value !== value) {
          set.select.value = value;
          set.select.dispatchEvent(new Event('change', { bubbles: true }));
        }
        set.redraw();
      } else {
        set.radios().forEach(function (r) {
          r.setAttribute('aria-checked', r === row ? 'true' : 'false');
        });
        set.redraw();
        set.root.dispatchEvent(new CustomEvent('cset:choose', { bubbles: true, detail: { item: row } }));
      }
      return true;
    }

    function inSheet(el) {
      return sheet !== null && sheet.strip.contains(el);
    }

    function afterChoice(set) {
      if (inSheet(set.root)) return;
      closeMenu(true);
    }

    // ---- the phone sheet ----------------------------------------------
    function sheetButtons(strip) {
      return Array.prototype.slice
        .call(strip.querySelectorAll('button, a[href]'))
        .filter(function (el) {
          return !el.disabled && el.tabIndex >= 0 && el.offsetParent !== null;
        });
    }

    function openSheet(sum, strip) {
      closeMenu(false);
      var scrim = document.getElementById(strip.id + '-scrim');
      strip.setAttribute('data-open', '');
      if (scrim) scrim.setAttribute('data-open', '');
      sum.setAttribute('aria-expanded', 'true');
      sheet = { strip: strip, sum: sum, scrim: scrim };
      var first = null;
      sets.forEach(function (set) {
        if (!strip.contains(set.root)) return;
        set.rebuild();
        var checked = set.resync();
        var rows = rowsOf(set.menu);
        var pick = checked || rows[0] || null;
        rows.forEach(function (r) {
          r.tabIndex = r === pick ? 0 : -1;
        });
      });
      strip.querySelectorAll('.cset-item').forEach(function (r) {
        if (!first && r.tabIndex === 0 && r.offsetParent !== null) first = r;
      });
      if (!first) first = strip.querySelector('button');
      if (first) first.focus();
    }

    function closeSheet(restore) {
      if (!sheet) return;
      var was = sheet;
      sheet = null;
      was.strip.removeAttribute('data-open');
      if (was.scrim) was.scrim.removeAttribute('data-open');
      was.sum.setAttribute('aria-expanded', 'false');
      if (restore) was.sum.focus();
    }

    // ---- the sets -----------------------------------------------------
    document.querySelectorAll('.cset').forEach(function (root) {
      var set = new Set(root);
      if (!set.btn || !set.menu) return;
      sets.push(set);
      root.classList.add('cset--on');
      if (set.select) {
        set.select.tabIndex = -1;
        set.select.setAttribute('aria-hidden', 'true');
        set.select.addEventListener('change', function () { set.redraw(); }, { signal: signal });
        set.select.addEventListener('cset:sync', function () { set.redraw(); }, { signal: signal });
        var lock = new MutationObserver(function () { set.mirrorLock(); });
        lock.observe(set.select, { attributes: true, attributeFilter: ['disabled'] });
        signal.addEventListener('abort', function () { lock.disconnect(); });
        set.mirrorLock();
      }
      // The server drew the face; the rows follow the current value.
      set.resync();

      set.btn.addEventListener('click', function () {
        if (open && open.set === set) {
          closeMenu(true);
          return;
        }
        openMenu(set, false);
      }, { signal: signal });
      set.btn.addEventListener('keydown', function (e) {
        if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
        e.preventDefault();
        openMenu(set, e.key === 'ArrowUp');
      }, { signal: signal });

      set.menu.addEventListener('click', function (e) {
        var row = e.target.closest('.cset-item');
        if (!row || !set.menu.contains(row)) return;
        var done = choose(set, row);
        if (done === 'link') {
          if (row.getAttribute('aria-disabled') === 'true') e.preventDefault();
          return;
        }
        if (done) afterChoice(set);
      }, { signal: signal });

      set.menu.addEventListener('keydown', function (e) {
        var rows = usableRows(set.menu);
        var at = rows.indexOf(document.activeElement);
        var key = e.key;
        if (key === 'ArrowDown' || key === 'ArrowUp') {
          e.preventDefault();
          if (!rows.length) return;
          var next = key === 'ArrowDown' ? (at + 1) % rows.length : (at <= 0 ? rows.length - 1 : at - 1);
          focusRow(set.menu, rows[next]);
        } else if (key === 'Home' || key === 'End') {
          e.preventDefault();
          if (rows.length) focusRow(set.menu, key === 'Home' ? rows[0] : rows[rows.length - 1]);
        } else if (key === 'Enter' || key === ' ') {
          var row = document.activeElement && document.activeElement.closest('.cset-item');
          if (!row || !set.menu.contains(row)) return;
          if (row.tagName === 'A') {
            if (key === 'Enter') return; // the browser follows the link
            e.preventDefault();
            row.click();
            return;
          }
          e.preventDefault();
          if (!isRadio(row)) {
            row.click();
            return;
          }
          if (choose(set, row)) afterChoice(set);
        } else if (key === 'Tab') {
          if (!inSheet(set.root)) closeMenu(false);
        } else if (key.length === 1 && key.trim() !== '' && !e.ctrlKey && !e.metaKey && !e.altKey) {
          if (!rows.length) return;
          var lower = key.toLowerCase();
          for (var i = 1; i <= rows.length; i++) {
            var cand = rows[(at + i + rows.length) % rows.length];
            if (cand.textContent.trim().toLowerCase().indexOf(lower) === 0) {
              focusRow(set.menu, cand);
              break;
            }
          }
        }
      }, { signal: signal });
    });

    // ---- the strip's summary and sheet -------------------------------
    var media = window.matchMedia ? window.matchMedia(PHONE) : null;
    document.querySelectorAll('.cset-sum').forEach(function (sum) {
      var strip = document.getElementById(sum.getAttribute('aria-controls') || '');
      if (!strip) return;
      sum.classList.add('cset-sum--on');
      strip.classList.add('cset-strip--on');
      lockStrip(strip);
      sum.addEventListener('click', function () {
        if (sheet && sheet.strip === strip) closeSheet(true);
        else openSheet(sum, strip);
      }, { signal: signal });
      var done = strip.querySelector('.cset-sheet__done');
      if (done) done.addEventListener('click', function () { closeSheet(true); }, { signal: signal });
      var scrim = document.getElementById(strip.id + '-scrim');
      if (scrim) scrim.addEventListener('click', function () { closeSheet(true); }, { signal: signal });
      strip.addEventListener('keydown', function (e) {
        if (!sheet || sheet.strip !== strip || e.key !== 'Tab') return;
        var all = sheetButtons(strip);
        if (!all.length) return;
        var at = all.indexOf(document.activeElement);
        e.preventDefault();
        var next = e.shiftKey ? (at <= 0 ? all.length - 1 : at - 1) : (at + 1) % all.length;
        all[next].focus();
      }, { signal: signal });
    });
    summaries();

    // ---- document and window ------------------------------------------
    function shown(el) {
      return el && el.offsetParent !== null;
    }
    document.addEventListener('keydown', function (e) {
      if (e.key !== 'Escape') return;
      if (open && !shown(open.btn)) closeMenu(false);
      if (sheet && !shown(sheet.sum)) closeSheet(false);
      if (open) {
        e.preventDefault();
        e.stopPropagation();
        closeMenu(true);
      } else if (sheet) {
        e.preventDefault();
        e.stopPropagation();
        closeSheet(true);
      }
    }, { capture: true, signal: signal });
    document.addEventListener('mousedown', function (e) {
      if (!open) return;
      if (open.menu.contains(e.target) || open.btn.contains(e.target)) return;
      closeMenu(false);
    }, { capture: true, signal: signal });
    window.addEventListener('resize', function () { closeMenu(false); }, { signal: signal });
    if (media) {
      media.addEventListener('change', function () {
        closeMenu(false);
        closeSheet(false);
      }, { signal: signal });
    }
    var talk = document.getElementById('talk-panel');
    if (talk) {
      var watch = new MutationObserver(function () {
        if (!talk.hidden) {
          closeMenu(false);
          closeSheet(false);
        }
      });
      watch.observe(talk, { attributes: true, attributeFilter: ['hidden'] });
      signal.addEventListener('abort', function () { watch.disconnect(); });
    }

    window.morvaneCsetOpen = function (key) {
      for (var i = 0; i < sets.length; i++) {
        if (sets[i].root.getAttribute('data-cset') === key) {
          openMenu(sets[i], false);
          return true;
        }
      }
      return false;
    };
  }

  window.morvaneCsetMount = mount;
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', mount, { once: true });
  } else {
    mount();
  }
})();
