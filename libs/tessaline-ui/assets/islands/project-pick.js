// The Project folder picker of the New session form: the box narrows the
// list of the machine's folders by every word typed, and a tap, a click or
// the keyboard picks a row. The posted value is always the box's text; the
// list is a help, never a limit. Safe to load more than once.
(function () {
  'use strict';

  function parts(root) {
    var box = root.querySelector('input[name="project_dir"]');
    var list = root.querySelector('.project-pick__list');
    return {
      box: box,
      list: list,
      browse: root.querySelector('.project-pick__browse'),
      none: root.querySelector('.project-pick__none'),
      clear: root.querySelector('.project-pick__clear'),
      status: root.querySelector('[data-pick-status]'),
      where: root.querySelector('.project-pick__where'),
      rows: list ? Array.prototype.slice.call(list.querySelectorAll('.project-pick__row')) : []
    };
  }

  function visibleRows(p) {
    return p.rows.filter(function (row) { return !row.hidden; });
  }

  function say(p, text) {
    if (p.status && p.status.textContent !== text) p.status.textContent = text;
  }

  function showList(p, shown) {
    p.list.hidden = !shown;
    p.box.setAttribute('aria-expanded', shown ? 'true' : 'false');
  }

  function clearMark(p) {
    p.rows.forEach(function (row) { row.removeAttribute('data-active'); });
    p.box.removeAttribute('aria-activedescendant');
  }

  function mark(p, row) {
    clearMark(p);
    row.setAttribute('data-active', '1');
    p.box.setAttribute('aria-activedescendant', row.id);
    var top = row.offsetTop - p.list.offsetTop;
    if (top - 4 < p.list.scrollTop) {
      p.list.scrollTop = Math.max(0, top - 4);
    } else if (top + row.offsetHeight + 4 > p.list.scrollTop + p.list.clientHeight) {
      p.list.scrollTop = top + row.offsetHeight + 4 - p.list.clientHeight;
    }
  }

  function marked(p) {
    for (var i = 0; i < p.rows.length; i++) if (p.rows[i].hasAttribute('data-active')) return p.rows[i];
    return null;
  }

  function setClear(p) {
    if (p.clear) p.clear.hidden = p.box.value === '';
  }

  function narrow(root, p) {
    root.removeAttribute('data-pick-folded');
    var value = p.box.value.trim();
    var words = value.toLowerCase().split(/\s+/).filter(Boolean);
    var kept = 0;
    p.rows.forEach(function (row) {
      var have = row.getAttribute('data-pick-words') || '';
      var keep = words.every(function (word) { return have.indexOf(word) >= 0; });
      row.hidden = !keep;
      if (keep) kept++;
      row.setAttribute('aria-selected', row.getAttribute('data-project-path') === value ? 'true' : 'false');
    });
    clearMark(p);
    setClear(p);
    showList(p, kept > 0);
    if (p.none) {
      if (kept > 0) {
        p.none.hidden = true;
      } else {
        p.none.textContent = value.charAt(0) === '/'
          ? 'No project in the list matches. The session will start in this folder if it exists on this machine.'
          : 'No project in the list matches \u201c' + value + '\u201d. Type the full path to a folder, starting with /.';
        p.none.hidden = false;
      }
    }
    if (!words.length) say(p, '');
    else if (kept === 0) say(p, 'No project matches.');
    else if (kept === 1) say(p, '1 project matches.');
    else say(p, kept + ' projects match.');
  }

  function fold(root, p, chosen) {
    p.rows.forEach(function (row) { row.hidden = row !== chosen; });
    root.setAttribute('data-pick-folded', '1');
    showList(p, true);
    if (p.none) p.none.hidden = true;
    p.list.scrollTop = 0;
  }

  function unfold(root, p) {
    if (!root.hasAttribute('data-pick-folded')) return;
    root.removeAttribute('data-pick-folded');
    p.rows.forEach(function (row) { row.hidden = false; });
    var chosen = null;
    p.rows.forEach(function (row) { if (row.getAttribute('aria-selected') === 'true') chosen = row; });
    if (chosen) {
      var top = chosen.offsetTop - p.list.offsetTop;
      p.list.scrollTop = Math.max(0, top - p.list.clientHeight / 3);
    }
  }

  function choose(root, p, row) {
    p.box.value = row.getAttribute('data-project-path');
    p.rows.forEach(function (other) { other.setAttribute('aria-selected', other === row ? 'true' : 'false'); });
    clearMark(p);
    fold(root, p, row);
    setClear(p);
    var name = row.querySelector('.project-pick__name');
    say(p, 'Chosen: ' + (name ? name.textContent : p.box.value) + '.');
    p.box.dispatchEvent(new Event('change', { bubbles: true }));
  }

  function setUp(root) {
    if (root.hasAttribute('data-pick-ready')) return;
    root.setAttribute('data-pick-ready', '1');
    var p = parts(root);
    if (!p.box || !p.list) return;
    if (p.browse) p.browse.hidden = false;
    p.box.setAttribute('role', 'combobox');
    p.box.setAttribute('aria-autocomplete', 'list');
    p.box.setAttribute('aria-controls', p.list.id);
    p.box.setAttribute('aria-expanded', 'true');
    if (p.where && p.where.id) {
      var ids = (p.box.getAttribute('aria-describedby') || '').split(/\s+/).filter(Boolean);
      if (ids.indexOf(p.where.id) < 0) {
        ids.unshift(p.where.id);
        p.box.setAttribute('aria-describedby', ids.join(' '));
      }
    }
    p.rows.forEach(function (row, index) {
      row.id = p.list.id + '-' + index;
      var words = [];
      var name = row.querySelector('.project-pick__name');
      var branch = row.querySelector('.project-pick__branch');
      if (name) words.push(name.textContent);
      if (branch) words.push(branch.textContent);
      words.push(row.getAttribute('data-project-path') || '');
      row.setAttribute('data-pick-words', words.join(' ').toLowerCase());
    });
    var value = p.box.value.trim();
    var chosen = null;
    p.rows.forEach(function (row) { if (!chosen && row.getAttribute('data-project-path') === value) chosen = row; });
    if (chosen) {
      p.rows.forEach(function (row) { row.setAttribute('aria-selected', row === chosen ? 'true' : 'false'); });
      fold(root, p, chosen);
      setClear(p);
    } else {
      narrow(root, p);
    }
  }

  function setUpIn(scope) {
    if (!scope || !scope.querySelectorAll) return;
    if (scope.matches && scope.matches('[data-project-pick]')) setUp(scope);
    scope.querySelectorAll('[data-project-pick]').forEach(setUp);
  }

  // The picker around an event's target, when it is set up and has a list.
  function pickerOf(target) {
    if (!(target instanceof Element)) return null;
    var root = target.closest('[data-project-pick]');
    if (!root || !root.hasAttribute('data-pick-ready')) return null;
    var p = parts(root);
    if (!p.box || !p.list) return null;
    return { root: root, p: p };
  }

  if (!window.__projectPick) {
    window.__projectPick = true;

    document.addEventListener('input', function (event) {
      var found = pickerOf(event.target);
      if (found && event.target === found.p.box) narrow(found.root, found.p);
    });

    document.addEventListener('focusin', function (event) {
      var found = pickerOf(event.target);
      if (found && event.target === found.p.box) unfold(found.root, found.p);
    });

    document.addEventListener('click', function (event) {
      var found = pickerOf(event.target);
      if (!found) return;
      var p = found.p;
      if (event.target === p.box) {
        unfold(found.root, p);
        return;
      }
      if (p.clear && p.clear.contains(event.target)) {
        p.box.value = '';
        narrow(found.root, p);
        p.box.focus();
        return;
      }
      var row = event.target.closest('.project-pick__row');
      if (row && p.list.contains(row)) {
        choose(found.root, p, row);
        if (window.matchMedia && window.matchMedia('(pointer: coarse)').matches) p.box.blur();
      }
    });

    document.addEventListener('keydown', function (event) {
      var found = pickerOf(event.target);
      if (!found || event.target !== found.p.box) return;
      var root = found.root;
      var p = found.p;
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        unfold(root, p);
        var shown = visibleRows(p);
        if (!shown.length) return;
        event.preventDefault();
        var at = shown.indexOf(marked(p));
        if (event.key === 'ArrowDown') {
          mark(p, shown[at < 0 ? 0 : Math.min(at + 1, shown.length - 1)]);
        } else if (at <= 0) {
          clearMark(p);
        } else {
          mark(p, shown[at - 1]);
        }
        return;
      }
      if (event.key === 'Enter') {
        var current = marked(p);
        if (current && !current.hidden) {
          event.preventDefault();
          choose(root, p, current);
          return;
        }
        var value = p.box.value.trim();
        var exact = p.rows.some(function (row) { return row.getAttribute('data-project-path') === value; });
        if (value !== '' && value.charAt(0) !== '/' && !exact) {
          // A search word is never posted as a folder.
          event.preventDefault();
          var left = visibleRows(p);
          if (left.length === 1) choose(root, p, left[0]);
          else if (left.length > 1) mark(p, left[0]);
        }
        return;
      }
      if (event.key === 'Escape' && marked(p)) clearMark(p);
    });

    document.addEventListener('htmx:load', function (event) { setUpIn(event.target); });
  }

  setUpIn(document);
})();
