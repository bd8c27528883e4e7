// The "tiles" reply widget: one to six labelled numbers with an optional
// change. The data is a list, an object with "tiles" or "items", or one
// object with "value"; a tile reads "label"/"title", "value", "change",
// "trend", "good" ("down" means lower is better, "none" gives no tone) and
// "note". A change reads "Up " or "Down " and the amount (a number with at
// most two decimals, or the text after its sign or word), or "No change"
// for zero; a change that says both ways fails.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var MAX_TILES = 6;

  function amount(n) {
    return String(Math.round(Math.abs(n) * 100) / 100);
  }

  host.define('tiles', function (kit) {
    // { words, way: 'up' | 'down' | 'flat' } or null; throws when both ways.
    function change(tile, n) {
      var raw = tile.change;
      var trend = kit.cleanLine(tile.trend).toLowerCase();
      if (raw === undefined || raw === null || raw === '') return null;
      if (typeof raw === 'number') {
        if (!isFinite(raw)) kit.fail('tile ' + n + ' has a change that is not a number.', 'bad-change');
        if (raw === 0) return { words: 'No change', way: 'flat' };
        return { words: (raw > 0 ? 'Up ' : 'Down ') + amount(raw), way: raw > 0 ? 'up' : 'down' };
      }
      var text = kit.cut(kit.cleanLine(raw), 200);
      if (!text) return null;
      var way = null;
      var rest = text;
      var sign = /^([+\-\u2212\u2191\u2193])\s*/.exec(rest);
      if (sign) {
        way = sign[1] === '+' || sign[1] === '\u2191' ? 'up' : 'down';
        rest = rest.slice(sign[0].length);
      }
      var word = /^(up|down|increase|decrease|rise|fall)\b\s*/i.exec(rest);
      if (word) {
        var w = /^(up|increase|rise)$/i.test(word[1]) ? 'up' : 'down';
        if (way && way !== w) kit.fail('tile ' + n + ' has a change that says both up and down.', 'bad-change');
        way = w;
        rest = rest.slice(word[0].length);
      }
      if (trend === 'up' || trend === 'down') {
        if (way && way !== trend) kit.fail('tile ' + n + ' has a change that says both up and down.', 'bad-change');
        way = trend;
      }
      var number = /^(\d+(?:\.\d+)?)(.*)$/.exec(rest);
      if (number && Number(number[1]) === 0 && !/\d/.test(number[2])) return { words: 'No change', way: 'flat' };
      if (number) rest = amount(Number(number[1])) + number[2];
      if (!way) return { words: text, way: 'flat' };
      return { words: (way === 'up' ? 'Up ' : 'Down ') + rest.trim(), way: way };
    }

    return function (doc, data) {
      var title = '';
      var list = data;
      if (data && typeof data === 'object' && !Array.isArray(data)) {
        title = typeof data.title === 'string' ? data.title : '';
        list = Array.isArray(data.tiles) ? data.tiles : Array.isArray(data.items) ? data.items : 'value' in data ? [data] : null;
        if (list && list[0] === data) title = '';
      }
      if (!Array.isArray(list) || list.length === 0) kit.fail('it has no numbers.', 'no-tiles');
      var grid = kit.el(doc, 'div', 'kit-rw-tiles');
      list.slice(0, MAX_TILES).forEach(function (tile, i) {
        var n = i + 1;
        if (!tile || typeof tile !== 'object' || Array.isArray(tile)) kit.fail('tile ' + n + ' is not a tile.', 'bad-tile');
        var label = kit.cut(kit.cleanLine(tile.label !== undefined ? tile.label : tile.title), 200);
        var value = kit.cut(kit.cleanLine(tile.value), 200);
        if (!value) kit.fail('tile ' + n + ' has no value.', 'bad-tile');
        var box = kit.el(doc, 'div', 'kit-rw-tile');
        if (label) box.appendChild(kit.el(doc, 'span', 'kit-rw-tile-label', label));
        box.appendChild(kit.el(doc, 'strong', 'kit-rw-tile-value', value));
        var c = change(tile, n);
        if (c) {
          var good = kit.cleanLine(tile.good).toLowerCase();
          var span = kit.el(doc, 'span', 'kit-rw-tile-change', c.words);
          if (c.way !== 'flat' && good !== 'none') {
            var better = good === 'down' ? 'down' : 'up';
            span.setAttribute('data-tone', c.way === better ? 'good' : 'bad');
          }
          box.appendChild(span);
        }
        var note = kit.cut(kit.cleanLine(tile.note), 500);
        if (note) box.appendChild(kit.el(doc, 'span', 'kit-rw-tile-note', note));
        grid.appendChild(box);
      });
      if (list.length > MAX_TILES) {
        var more = list.length - MAX_TILES;
        grid.appendChild(kit.el(doc, 'p', 'kit-rw-more', kit.count(more) + ' more ' + kit.plural(more, 'number', 'numbers') + ' not shown.'));
      }
      return { body: grid, title: title };
    };
  });
})();
