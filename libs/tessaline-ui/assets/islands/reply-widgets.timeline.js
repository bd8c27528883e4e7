// The "timeline" reply widget: entries in order, each with a status dot.
// The data is a list, an object with "entries" or "items", or one entry;
// an entry reads "label" or "title", "time" (shown as time words),
// "description" and "color" (green done, red failed, yellow or orange
// warning). At most 100 entries are shown.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var MAX_ENTRIES = 100;
  var TONES = { green: 'done', red: 'failed', yellow: 'warning', orange: 'warning' };
  host.define('timeline', function (kit) {
    return function (doc, data) {
      var title = '';
      var list = data;
      if (data && typeof data === 'object' && !Array.isArray(data)) {
        title = typeof data.title === 'string' ? data.title : '';
        list = Array.isArray(data.entries) ? data.entries : Array.isArray(data.items) ? data.items : [data];
      }
      if (!Array.isArray(list) || list.length === 0) kit.fail('it has no entries.', 'no-entries');
      var ol = kit.el(doc, 'ol', 'kit-rw-timeline');
      list.slice(0, MAX_ENTRIES).forEach(function (entry, i) {
        if (!entry || typeof entry !== 'object' || Array.isArray(entry)) kit.fail('entry ' + (i + 1) + ' is not an entry.', 'bad-entry');
        var label = kit.cut(kit.cleanLine(entry.label !== undefined ? entry.label : entry.title), kit.MAX_TEXT);
        if (!label) kit.fail('entry ' + (i + 1) + ' has no label.', 'bad-entry');
        var li = kit.el(doc, 'li', 'kit-rw-timeline-entry');
        var tone = TONES[kit.cleanLine(entry.color).toLowerCase()];
        if (tone) li.setAttribute('data-tone', tone);
        li.appendChild(kit.el(doc, 'span', 'kit-rw-timeline-dot'));
        var text = kit.el(doc, 'div', 'kit-rw-timeline-text');
        text.appendChild(kit.el(doc, 'strong', 'kit-rw-timeline-label', label));
        var time = kit.cleanLine(entry.time);
        if (time) text.appendChild(kit.el(doc, 'span', 'kit-rw-timeline-time', kit.when(time)));
        var about = kit.cut(kit.clean(entry.description).trim(), kit.MAX_TEXT);
        if (about) text.appendChild(kit.el(doc, 'p', 'kit-rw-timeline-about', about));
        li.appendChild(text);
        ol.appendChild(li);
      });
      if (list.length > MAX_ENTRIES) {
        var more = list.length - MAX_ENTRIES;
        ol.appendChild(kit.el(doc, 'li', 'kit-rw-more', kit.count(more) + ' more ' + kit.plural(more, 'entry', 'entries') + ' not shown.'));
      }
      return { body: ol, title: title };
    };
  });
})();
