// The "table" reply widget: rows sortable by any column. The data is a list
// of objects, or an object with "rows" and optional "columns" (keys, or
// objects with "key", "name" or "label"; with given columns a row may also
// be a list read by position). Without columns every key is a column in
// order of first appearance, headed by the key with "_" as spaces and a
// capital first letter. A cell holding an http or https address is a link.
// Pressing a header sorts ascending, again descending: blanks last either
// way, numbers by value and before text when ascending, text by a
// numeric-aware collation. 200 rows shown, 24 columns, 500 characters a
// cell; a table of more than 5,000 rows is not sortable.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var MAX_ROWS = 200;
  var MAX_COLUMNS = 24;
  var MAX_CELL = 500;
  var MAX_SORTED = 5000;
  var NUMBER = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?$/i;

  host.define('table', function (kit) {
    var collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

    function object(v) {
      return v && typeof v === 'object' && !Array.isArray(v);
    }

    // The cell's words: text, a number, true/false; other values as JSON.
    function words(v) {
      if (v === null || v === undefined) return '';
      if (typeof v === 'string') return kit.cut(kit.clean(v).trim(), MAX_CELL);
      if (typeof v === 'number') return isFinite(v) ? String(v) : '';
      if (typeof v === 'boolean') return v ? 'true' : 'false';
      var json = '';
      try {
        json = JSON.stringify(v);
      } catch (e) {
        json = '';
      }
      return kit.cut(kit.clean(json), MAX_CELL);
    }

    function heading(key) {
      var s = kit.cleanLine(key.replace(/_/g, ' '));
      return s.charAt(0).toUpperCase() + s.slice(1);
    }

    // Columns: [{ key, index, head }].
    function columnsOf(data, rows) {
      var given = object(data) && Array.isArray(data.columns) ? data.columns : null;
      var cols = [];
      if (given) {
        given.forEach(function (c, i) {
          var key;
          var head;
          if (typeof c === 'string' || typeof c === 'number') {
            key = String(c);
            head = key;
          } else if (object(c)) {
            key = typeof c.key === 'string' ? c.key : typeof c.name === 'string' ? c.name : typeof c.label === 'string' ? c.label : '';
            head = typeof c.label === 'string' ? c.label : typeof c.name === 'string' ? c.name : key;
          } else {
            kit.fail('column ' + (i + 1) + ' has no name.', 'bad-column');
          }
          head = kit.cut(kit.cleanLine(head), 200);
          if (!head && !key) kit.fail('column ' + (i + 1) + ' has no name.', 'bad-column');
          cols.push({ key: key, index: i, head: head || key });
        });
        return cols;
      }
      var seen = Object.create(null);
      rows.forEach(function (row) {
        if (!object(row)) return;
        Object.keys(row).forEach(function (key) {
          if (seen[key]) return;
          seen[key] = true;
          cols.push({ key: key, index: cols.length, head: heading(key) || key });
        });
      });
      return cols;
    }

    function cellOf(row, col) {
      if (Array.isArray(row)) return row[col.index];
      if (object(row) && Object.prototype.hasOwnProperty.call(row, col.key)) return row[col.key];
      return undefined;
    }

    // Sort keys: blank, number or text.
    function sortKey(v) {
      if (typeof v === 'number' && isFinite(v)) return { kind: 1, n: v };
      var w = words(v);
      if (!w) return { kind: 3 };
      if (NUMBER.test(w.trim())) return { kind: 1, n: parseFloat(w) };
      return { kind: 2, t: w };
    }

    function compare(a, b, down) {
      if (a.kind === 3 || b.kind === 3) return a.kind === b.kind ? 0 : a.kind === 3 ? 1 : -1;
      var order;
      if (a.kind !== b.kind) order = a.kind - b.kind;
      else if (a.kind === 1) order = a.n < b.n ? -1 : a.n > b.n ? 1 : 0;
      else order = collator.compare(a.t, b.t);
      return down ? -order : order;
    }

    return function (doc, data) {
      var rows = Array.isArray(data) ? data : object(data) && Array.isArray(data.rows) ? data.rows : null;
      if (!rows || rows.length === 0) kit.fail('it has no rows.', 'no-rows');
      var cols = columnsOf(data, rows);
      if (cols.length === 0) kit.fail('it has no columns.', 'no-columns');
      var moreCols = Math.max(0, cols.length - MAX_COLUMNS);
      cols = cols.slice(0, MAX_COLUMNS);
      var sortable = rows.length <= MAX_SORTED;
      var order = rows.map(function (_, i) {
        return i;
      });

      var wrap = kit.el(doc, 'div', 'kit-rw-table');
      var scroller = kit.el(doc, 'div', 'kit-rw-table-scroll');
      var table = kit.el(doc, 'table');
      var thead = kit.el(doc, 'thead');
      var headRow = kit.el(doc, 'tr');
      var tbody = kit.el(doc, 'tbody');
      var sortedBy = -1;
      var down = false;

      function fill() {
        while (tbody.firstChild) tbody.removeChild(tbody.firstChild);
        order.slice(0, MAX_ROWS).forEach(function (r) {
          var tr = kit.el(doc, 'tr');
          cols.forEach(function (col) {
            var td = kit.el(doc, 'td');
            var w = words(cellOf(rows[r], col));
            var url = w && /^https?:\/\//i.test(w) ? kit.safeUrl(w) : null;
            if (url) td.appendChild(kit.link(doc, url, w));
            else if (w) td.appendChild(doc.createTextNode(w));
            tr.appendChild(td);
          });
          tbody.appendChild(tr);
        });
      }

      function sortBy(c) {
        down = sortedBy === c ? !down : false;
        sortedBy = c;
        var keys = rows.map(function (row) {
          return sortKey(cellOf(row, cols[c]));
        });
        order.sort(function (x, y) {
          return compare(keys[x], keys[y], down) || x - y;
        });
        Array.prototype.forEach.call(headRow.children, function (th, i) {
          if (i === c) th.setAttribute('aria-sort', down ? 'descending' : 'ascending');
          else th.removeAttribute('aria-sort');
        });
        fill();
      }

      cols.forEach(function (col, c) {
        var th = kit.el(doc, 'th');
        th.setAttribute('scope', 'col');
        if (sortable) {
          var button = kit.el(doc, 'button', 'kit-rw-table-sort', col.head);
          button.type = 'button';
          button.addEventListener('click', function () {
            sortBy(c);
          });
          th.appendChild(button);
        } else {
          th.appendChild(doc.createTextNode(col.head));
        }
        headRow.appendChild(th);
      });
      thead.appendChild(headRow);
      table.appendChild(thead);
      table.appendChild(tbody);
      fill();
      scroller.appendChild(table);
      wrap.appendChild(scroller);
      if (rows.length > MAX_ROWS) {
        var more = rows.length - MAX_ROWS;
        wrap.appendChild(kit.el(doc, 'p', 'kit-rw-more', kit.count(more) + ' more ' + kit.plural(more, 'row', 'rows') + ' not shown.'));
      }
      if (moreCols > 0) {
        wrap.appendChild(kit.el(doc, 'p', 'kit-rw-more', kit.count(moreCols) + ' more ' + kit.plural(moreCols, 'column', 'columns') + ' not shown.'));
      }
      if (!sortable) wrap.appendChild(kit.el(doc, 'p', 'kit-rw-more', 'This table is too long to sort.'));
      return { body: wrap, title: object(data) && typeof data.title === 'string' ? data.title : '' };
    };
  });
})();
