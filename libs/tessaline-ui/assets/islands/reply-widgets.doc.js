// The "doc" reply widget: a document's preview read as the viewer: its
// title, its last edit, the first paragraphs as plain text and "Open in
// Pagrel". The data is "id". The Markdown body is reduced to the words a
// reader sees (pictures out, links as their text, marks, tags and entities
// out), at most three blocks (a list keeps five items) and about 520
// characters.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var MAX_BLOCKS = 3;
  var MAX_ITEMS = 5;
  var BUDGET = 520;
  var LIST_ITEM = /^\s*(?:[-*+]|\d{1,9}[.)])\s+/;

  host.define('doc', function (kit) {
    // The words of one line of Markdown.
    function plain(line) {
      return kit.cleanLine(
        line
          .replace(/!\[[^\]]*\]\([^)]*\)/g, '')
          .replace(/!\[[^\]]*\]\[[^\]]*\]/g, '')
          .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
          .replace(/\[([^\]]*)\]\[[^\]]*\]/g, '$1')
          .replace(/<[^>]*>?/g, '')
          .replace(/&(?:#\d+|#x[0-9a-f]+|[a-z][a-z0-9]*);/gi, '')
          .replace(/^\s{0,3}(?:#{1,6}\s+|>\s?)+/, '')
          .replace(/^\s*\[[ xX]\]\s+/, '')
          .replace(/(\*\*|__|~~|[*_`])/g, ''),
      );
    }

    // Blocks of the body: { list: [items] } or { text }.
    function blocks(md) {
      var out = [];
      var current = null;
      var fenced = false;
      kit.splitLines(kit.clean(md)).forEach(function (raw) {
        if (/^\s*(```|~~~)/.test(raw)) {
          fenced = !fenced;
          current = null;
          return;
        }
        if (fenced) return;
        if (/^\s*$/.test(raw) || /^\s*([-*_]\s*){3,}$/.test(raw)) {
          current = null;
          return;
        }
        var item = LIST_ITEM.test(raw);
        var words = plain(item ? raw.replace(LIST_ITEM, '') : raw);
        if (!words) return;
        if (item) {
          if (!current || !current.list) out.push((current = { list: [] }));
          current.list.push(words);
        } else if (current && current.list && /^\s+/.test(raw)) {
          current.list[current.list.length - 1] += ' ' + words;
        } else {
          if (!current || current.list) out.push((current = { text: '' }));
          current.text += (current.text ? ' ' : '') + words;
          if (/^\s{0,3}#{1,6}\s/.test(raw)) current = null;
        }
      });
      return out;
    }

    function preview(doc, md) {
      var box = kit.el(doc, 'div', 'kit-rw-doc-preview');
      var left = BUDGET;
      blocks(md)
        .slice(0, MAX_BLOCKS)
        .forEach(function (b) {
          if (left <= 0) return;
          if (b.list) {
            var ul = kit.el(doc, 'ul', 'kit-rw-doc-list');
            b.list.slice(0, MAX_ITEMS).forEach(function (words) {
              if (left <= 0) return;
              var shown = kit.cut(words, Math.max(left, 2));
              left -= shown.length;
              ul.appendChild(kit.el(doc, 'li', '', shown));
            });
            box.appendChild(ul);
          } else {
            var shown = kit.cut(b.text, Math.max(left, 2));
            left -= shown.length;
            box.appendChild(kit.el(doc, 'p', '', shown));
          }
        });
      return box.firstChild ? box : null;
    }

    function draw(doc, id, answer) {
      if (!answer || typeof answer !== 'object' || Array.isArray(answer)) kit.fail('the document could not be read.', 'bad-answer');
      var d = answer.document && typeof answer.document === 'object' ? answer.document : answer;
      var box = kit.el(doc, 'div', 'kit-rw-doc');
      box.appendChild(kit.el(doc, 'strong', 'kit-rw-doc-title', kit.cut(kit.cleanLine(d.title), 200) || 'Untitled'));
      var edited = kit.cleanLine(d.updated_at);
      var by = kit.cut(kit.cleanLine(d.updated_by_name), 200);
      if (edited || by) {
        var line = 'Edited' + (edited ? ' ' + kit.when(edited) : '') + (by ? ' by ' + by : '');
        box.appendChild(kit.el(doc, 'p', 'kit-rw-doc-edited', line));
      }
      if (kit.cleanLine(d.trashed_at)) box.appendChild(kit.el(doc, 'p', 'kit-rw-doc-trashed', 'In the trash'));
      var body = typeof d.body_md === 'string' ? d.body_md.slice(0, 200000) : '';
      var shown = preview(doc, body);
      box.appendChild(shown || kit.el(doc, 'p', 'kit-rw-doc-empty', 'Nothing written yet.'));
      var open = kit.link(doc, '/pagrel/d/' + kit.segment(id), 'Open in Pagrel');
      open.classList.add('kit-rw-doc-open');
      box.appendChild(open);
      return box;
    }

    return function (doc, data) {
      var id = data && typeof data === 'object' ? kit.cleanLine(data.id) : '';
      if (!id || id.length > 200 || !kit.isSegment(id)) kit.fail('it does not name a document.', 'bad-id');
      var shown = kit.viewerBody(
        doc,
        function () {
          return kit.asViewer('/pagrel/api/v1/documents/' + kit.segment(id));
        },
        function (answer) {
          return draw(doc, id, answer);
        },
      );
      return { body: shown.body, title: typeof data.title === 'string' ? data.title : '' };
    };
  });
})();
