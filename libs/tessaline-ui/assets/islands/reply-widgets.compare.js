// The "compare" reply widget: two texts side by side, changed lines marked.
// The data reads "left" and "right", each a string or an object with
// "title" (or "label") and "content" (or "text"); the sides are headed
// "Before" and "After" unless they say otherwise. At most 3,000 lines a
// side are compared and shown.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var MAX_LINES = 3000;

  host.define('compare', function (kit) {
    function object(v) {
      return v && typeof v === 'object' && !Array.isArray(v);
    }

    function side(v, fallback) {
      if (typeof v === 'string') return { title: fallback, content: v };
      if (!object(v)) return null;
      var title = kit.cut(kit.cleanLine(v.title !== undefined ? v.title : v.label), 200) || fallback;
      var content = typeof v.content === 'string' ? v.content : typeof v.text === 'string' ? v.text : null;
      return content === null ? null : { title: title, content: content };
    }

    function lines(content) {
      var capped = kit.capLines(kit.splitLines(content), MAX_LINES);
      return {
        lines: capped.lines.map(function (l) {
          return kit.cut(kit.clean(l), kit.MAX_TEXT);
        }),
        more: capped.more,
      };
    }

    function cell(doc, cls, number, words) {
      var td = kit.el(doc, 'td', 'kit-rw-compare-no', number === null ? '' : String(number));
      var text = kit.el(doc, 'td', 'kit-rw-compare-line ' + cls, words === null ? '' : words);
      return [td, text];
    }

    return function (doc, data) {
      if (!object(data)) kit.fail('it needs a left and a right text.', 'no-sides');
      var left = side(data.left, 'Before');
      var right = side(data.right, 'After');
      if (!left || !right) kit.fail('it needs a left and a right text.', 'no-sides');
      var a = lines(left.content);
      var b = lines(right.content);
      var ops = kit.diffLines(a.lines, b.lines);

      var wrap = kit.el(doc, 'div', 'kit-rw-compare');
      var scroller = kit.el(doc, 'div', 'kit-rw-compare-scroll');
      var table = kit.el(doc, 'table');
      var cols = kit.el(doc, 'colgroup');
      ['no', 'text', 'no', 'text'].forEach(function (c) {
        cols.appendChild(kit.el(doc, 'col', 'kit-rw-compare-col-' + c));
      });
      table.appendChild(cols);
      var head = kit.el(doc, 'tr');
      var th1 = kit.el(doc, 'th', '', left.title);
      th1.colSpan = 2;
      var th2 = kit.el(doc, 'th', '', right.title);
      th2.colSpan = 2;
      head.appendChild(th1);
      head.appendChild(th2);
      var thead = kit.el(doc, 'thead');
      thead.appendChild(head);
      table.appendChild(thead);
      var tbody = kit.el(doc, 'tbody');
      var la = 0;
      var lb = 0;
      var changed = 0;
      var i = 0;
      while (i < ops.length) {
        if (ops[i].op === 'same') {
          var tr = kit.el(doc, 'tr');
          cell(doc, '', ++la, ops[i].text).concat(cell(doc, '', ++lb, ops[i].text)).forEach(tr.appendChild, tr);
          tbody.appendChild(tr);
          i++;
          continue;
        }
        var dels = [];
        var adds = [];
        while (i < ops.length && ops[i].op !== 'same') {
          (ops[i].op === 'del' ? dels : adds).push(ops[i].text);
          i++;
        }
        changed += Math.max(dels.length, adds.length);
        for (var k = 0; k < Math.max(dels.length, adds.length); k++) {
          var row = kit.el(doc, 'tr', 'kit-rw-compare-changed');
          var l = k < dels.length ? cell(doc, 'kit-rw-compare-del', ++la, dels[k]) : cell(doc, 'kit-rw-compare-gap', null, null);
          var r = k < adds.length ? cell(doc, 'kit-rw-compare-add', ++lb, adds[k]) : cell(doc, 'kit-rw-compare-gap', null, null);
          l.concat(r).forEach(row.appendChild, row);
          tbody.appendChild(row);
        }
      }
      table.appendChild(tbody);
      scroller.appendChild(table);
      wrap.appendChild(
        kit.el(doc, 'p', 'kit-rw-compare-summary', changed === 0 ? 'No lines differ.' : kit.count(changed) + ' ' + kit.plural(changed, 'line differs.', 'lines differ.')),
      );
      wrap.appendChild(scroller);
      [[a, left.title], [b, right.title]].forEach(function (pair) {
        if (pair[0].more > 0) {
          wrap.appendChild(kit.el(doc, 'p', 'kit-rw-more', pair[1] + ': ' + kit.count(pair[0].more) + ' more ' + kit.plural(pair[0].more, 'line', 'lines') + ' not shown.'));
        }
      });
      return { body: wrap, title: typeof data.title === 'string' ? data.title : '' };
    };
  });
})();
