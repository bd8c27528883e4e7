// The "schedule" reply widget: dated items grouped by day, in the viewer's
// local time. The data is a list, or an object with "items" or "events";
// an item reads "title"/"label", "start"/"at"/"when"/"date", "time" (the
// clock time of a bare date), "end" (a date and time, or a clock time on
// the start's day), "where"/"location" and "note"/"description". At most
// 100 items. An unreadable date or time, an end before the start, or a time
// that does not exist in the viewer's zone fails with a line naming the item.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var MAX_ITEMS = 100;

  host.define('schedule', function (kit) {
    function object(v) {
      return v && typeof v === 'object' && !Array.isArray(v);
    }

    function first(o, keys) {
      for (var i = 0; i < keys.length; i++) if (o[keys[i]] !== undefined && o[keys[i]] !== null) return o[keys[i]];
      return undefined;
    }

    function pad(n) {
      return (n < 10 ? '0' : '') + n;
    }

    function localDate(d) {
      return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
    }

    function problem(i, name, words, code) {
      kit.fail('item ' + (i + 1) + (name ? ' (\u201C' + kit.cut(name, 80) + '\u201D)' : '') + ' ' + words, code);
    }

    function readItem(item, i) {
      if (!object(item)) kit.fail('item ' + (i + 1) + ' is not an item.', 'bad-item');
      var title = kit.cut(kit.cleanLine(first(item, ['title', 'label'])), 500);
      if (!title) problem(i, '', 'has no title.', 'bad-item');
      var startText = first(item, ['start', 'at', 'when', 'date']);
      if (startText === undefined) problem(i, title, 'has no date.', 'bad-date');
      var start = kit.readMoment(startText, item.time);
      if (start.error === 'not-here') problem(i, title, 'has a time that does not exist in your time zone.', 'bad-time');
      if (start.error) problem(i, title, 'has a date or time that could not be read.', 'bad-date');
      var end = null;
      if (item.end !== undefined && item.end !== null && kit.text(item.end).trim() !== '') {
        var clock = kit.readClock(item.end);
        end = clock ? kit.readMoment(localDate(start.at), kit.text(item.end)) : kit.readMoment(item.end);
        if (end.error === 'not-here') problem(i, title, 'ends at a time that does not exist in your time zone.', 'bad-time');
        if (end.error) problem(i, title, 'has an end that could not be read.', 'bad-date');
        if (end.at.getTime() < start.at.getTime()) problem(i, title, 'ends before it starts.', 'bad-end');
      }
      return {
        index: i,
        title: title,
        start: start,
        end: end,
        where: kit.cut(kit.cleanLine(first(item, ['where', 'location'])), 500),
        note: kit.cut(kit.clean(first(item, ['note', 'description'])).trim(), kit.MAX_TEXT),
      };
    }

    function timeWords(item) {
      if (item.start.allDay && (!item.end || item.end.allDay)) {
        if (!item.end || localDate(item.end.at) === localDate(item.start.at)) return 'All day';
        return 'All day, until ' + kit.dayWords(item.end.at);
      }
      var words = item.start.allDay ? 'All day' : kit.clockWords(item.start.at);
      if (!item.end) return words;
      var sameDay = localDate(item.end.at) === localDate(item.start.at);
      return words + ' \u2013 ' + (sameDay ? '' : kit.dayWords(item.end.at) + ', ') + (item.end.allDay ? 'all day' : kit.clockWords(item.end.at));
    }

    return function (doc, data) {
      var title = '';
      var list = data;
      if (object(data)) {
        title = typeof data.title === 'string' ? data.title : '';
        list = Array.isArray(data.items) ? data.items : data.events;
      }
      if (!Array.isArray(list) || list.length === 0) kit.fail('it has no items.', 'no-items');
      var items = list.slice(0, MAX_ITEMS).map(readItem);
      items.sort(function (a, b) {
        return a.start.at.getTime() - b.start.at.getTime() || a.index - b.index;
      });
      var wrap = kit.el(doc, 'div', 'kit-rw-schedule');
      var day = null;
      var group = null;
      items.forEach(function (item) {
        var key = localDate(item.start.at);
        if (key !== day) {
          day = key;
          var section = kit.el(doc, 'section', 'kit-rw-schedule-day');
          var heading = kit.el(doc, 'h4', 'kit-rw-schedule-date', kit.dayWords(item.start.at));
          section.setAttribute('data-day', key);
          section.appendChild(heading);
          group = kit.el(doc, 'ul', 'kit-rw-schedule-items');
          section.appendChild(group);
          wrap.appendChild(section);
        }
        var li = kit.el(doc, 'li', 'kit-rw-schedule-item');
        li.appendChild(kit.el(doc, 'span', 'kit-rw-schedule-time', timeWords(item)));
        var text = kit.el(doc, 'div', 'kit-rw-schedule-text');
        text.appendChild(kit.el(doc, 'strong', 'kit-rw-schedule-title', item.title));
        if (item.where) text.appendChild(kit.el(doc, 'span', 'kit-rw-schedule-where', item.where));
        if (item.note) text.appendChild(kit.el(doc, 'p', 'kit-rw-schedule-note', item.note));
        li.appendChild(text);
        group.appendChild(li);
      });
      if (list.length > MAX_ITEMS) {
        var more = list.length - MAX_ITEMS;
        wrap.appendChild(kit.el(doc, 'p', 'kit-rw-more', kit.count(more) + ' more ' + kit.plural(more, 'item', 'items') + ' not shown.'));
      }
      return { body: wrap, title: title };
    };
  });
})();
