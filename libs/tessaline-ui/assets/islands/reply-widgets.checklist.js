// The "checklist" reply widget: items to tick and one Send. The data is a
// list, or an object with "items" (strings, or objects with "label"/"text"
// and "done"/"checked") and "submitLabel". At most 50 items. The message is
// the title line, then "Ticked:" and one "- {item}" line per ticked item,
// or "Ticked: none"; it is sent with `ticked`, after which the list locks.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var MAX_ITEMS = 50;
  host.define('checklist', function (kit) {
    return function (doc, data) {
      var title = '';
      var list = data;
      var submit = 'Send';
      if (data && typeof data === 'object' && !Array.isArray(data)) {
        title = typeof data.title === 'string' ? data.title : '';
        list = data.items;
        var label = kit.cut(kit.cleanLine(data.submitLabel), 120);
        if (label) submit = label;
      }
      if (!Array.isArray(list) || list.length === 0) kit.fail('it has no items.', 'no-items');
      var wrap = kit.el(doc, 'div', 'kit-rw-checklist');
      var boxes = [];
      list.slice(0, MAX_ITEMS).forEach(function (item, i) {
        var words = item;
        var done = false;
        if (item && typeof item === 'object' && !Array.isArray(item)) {
          words = item.label !== undefined ? item.label : item.text;
          done = item.done === true || item.checked === true;
        }
        var label = kit.cut(kit.cleanLine(words), 500);
        if (!label) kit.fail('item ' + (i + 1) + ' has no label.', 'bad-item');
        var row = kit.el(doc, 'label', 'kit-rw-checklist-item');
        var box = doc.createElement('input');
        box.type = 'checkbox';
        box.checked = done;
        row.appendChild(box);
        row.appendChild(kit.el(doc, 'span', '', label));
        boxes.push({ box: box, label: label });
        wrap.appendChild(row);
      });
      if (list.length > MAX_ITEMS) {
        var more = list.length - MAX_ITEMS;
        wrap.appendChild(kit.el(doc, 'p', 'kit-rw-more', kit.count(more) + ' more ' + kit.plural(more, 'item', 'items') + ' not shown.'));
      }
      var button = kit.el(doc, 'button', 'kit-rw-button kit-rw-checklist-send', submit);
      button.type = 'button';
      var head = kit.cut(kit.cleanLine(title), 200);
      button.addEventListener('click', function () {
        if (wrap.getAttribute('data-kit-rw-sent') === 'yes') return;
        var ticked = boxes.filter((b) => b.box.checked).map((b) => b.label);
        var lines = ticked.length ? ['Ticked:'].concat(ticked.map((t) => '- ' + t)) : ['Ticked: none'];
        var message = (head ? head + '\n' : '') + lines.join('\n');
        wrap.setAttribute('data-kit-rw-sent', 'yes');
        boxes.forEach((b) => (b.box.disabled = true));
        button.disabled = true;
        kit.send(button, { text: message, widget: 'checklist', mode: 'send', ticked: ticked });
      });
      wrap.appendChild(button);
      return { body: wrap, title: title };
    };
  });
})();
