// The "diff" reply widget: one box per file headed "{n} added, {m} removed",
// its changed lines with 3 lines of context and the unchanged rest folded.
// The data is a list, an object with "files", or one object; each file
// reads "file" (or "path"), "old" and "new". At most 20 files and 3,000
// lines of each side of a file.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var MAX_FILES = 20;
  var MAX_LINES = 3000;
  var CONTEXT = 3;

  host.define('diff', function (kit) {
    function object(v) {
      return v && typeof v === 'object' && !Array.isArray(v);
    }

    function lines(content) {
      var capped = kit.capLines(kit.splitLines(typeof content === 'string' ? content : ''), MAX_LINES);
      return {
        lines: capped.lines.map(function (l) {
          return kit.cut(kit.clean(l), kit.MAX_TEXT);
        }),
        more: capped.more,
      };
    }

    function line(doc, op, text) {
      var row = kit.el(doc, 'div', 'kit-rw-diff-line kit-rw-diff-' + op);
      row.appendChild(kit.el(doc, 'span', 'kit-rw-diff-mark', op === 'add' ? '+' : op === 'del' ? '-' : ' '));
      row.appendChild(kit.el(doc, 'span', 'kit-rw-diff-text', text));
      return row;
    }

    function fold(doc, run) {
      var details = kit.el(doc, 'details', 'kit-rw-diff-fold');
      details.appendChild(kit.el(doc, 'summary', '', kit.count(run.length) + ' unchanged ' + kit.plural(run.length, 'line', 'lines')));
      run.forEach(function (o) {
        details.appendChild(line(doc, 'same', o.text));
      });
      return details;
    }

    function fileBox(doc, f, i) {
      if (!object(f)) kit.fail('file ' + (i + 1) + ' is not a file.', 'bad-file');
      var name = kit.cut(kit.cleanLine(f.file !== undefined ? f.file : f.path), 500);
      if (!name) kit.fail('file ' + (i + 1) + ' has no name.', 'bad-file');
      if (typeof f.old !== 'string' && typeof f.new !== 'string') kit.fail('file ' + (i + 1) + ' has no old or new text.', 'bad-file');
      var a = lines(f.old);
      var b = lines(f.new);
      var ops = kit.diffLines(a.lines, b.lines);
      var added = 0;
      var removed = 0;
      ops.forEach(function (o) {
        if (o.op === 'add') added++;
        else if (o.op === 'del') removed++;
      });
      var box = kit.el(doc, 'section', 'kit-rw-diff-file');
      var head = kit.el(doc, 'div', 'kit-rw-diff-head');
      head.appendChild(kit.el(doc, 'code', 'kit-rw-diff-name', name));
      head.appendChild(kit.el(doc, 'span', 'kit-rw-diff-count', kit.count(added) + ' added, ' + kit.count(removed) + ' removed'));
      box.appendChild(head);
      var body = kit.el(doc, 'div', 'kit-rw-diff-body');
      // Lines within 3 of a change are shown; runs of other lines fold.
      var near = new Uint8Array(ops.length);
      ops.forEach(function (o, k) {
        if (o.op === 'same') return;
        for (var j = Math.max(0, k - CONTEXT); j <= Math.min(ops.length - 1, k + CONTEXT); j++) near[j] = 1;
      });
      var run = [];
      ops.forEach(function (o, k) {
        if (o.op === 'same' && !near[k]) {
          run.push(o);
          return;
        }
        if (run.length) body.appendChild(fold(doc, run));
        run = [];
        body.appendChild(line(doc, o.op, o.text));
      });
      if (run.length) body.appendChild(fold(doc, run));
      if (ops.length === 0) body.appendChild(kit.el(doc, 'p', 'kit-rw-more', 'Both sides are empty.'));
      box.appendChild(body);
      [[a, 'old'], [b, 'new']].forEach(function (pair) {
        if (pair[0].more > 0) {
          box.appendChild(kit.el(doc, 'p', 'kit-rw-more', kit.count(pair[0].more) + ' more ' + kit.plural(pair[0].more, 'line', 'lines') + ' of the ' + pair[1] + ' text not shown.'));
        }
      });
      return box;
    }

    return function (doc, data) {
      var files = Array.isArray(data) ? data : object(data) && Array.isArray(data.files) ? data.files : object(data) ? [data] : null;
      if (!files || files.length === 0) kit.fail('it has no files.', 'no-files');
      var wrap = kit.el(doc, 'div', 'kit-rw-diff');
      files.slice(0, MAX_FILES).forEach(function (f, i) {
        wrap.appendChild(fileBox(doc, f, i));
      });
      if (files.length > MAX_FILES) {
        var more = files.length - MAX_FILES;
        wrap.appendChild(kit.el(doc, 'p', 'kit-rw-more', kit.count(more) + ' more ' + kit.plural(more, 'file', 'files') + ' not shown.'));
      }
      return { body: wrap, title: object(data) && typeof data.title === 'string' ? data.title : '' };
    };
  });
})();
