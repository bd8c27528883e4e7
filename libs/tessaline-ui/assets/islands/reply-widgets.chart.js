// The "chart" reply widget: a bar, line, pie or doughnut chart drawn as SVG
// (element by element, labels as text nodes), with a text summary under it.
// The data is an object: "type" (bar by default; "area" is drawn as line,
// "donut" as doughnut), "data" (or the object itself) with "labels" and
// "datasets" (each "label" and "data": numbers, or objects with "y") or
// "values"; the title is "title" or options.plugins.title.text. At most 500
// points and 2 series are drawn; a pie of more than 8 parts folds the
// smallest into "Other".
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var SVG = 'http://www.w3.org/2000/svg';
  var MAX_POINTS = 500;
  var MAX_SERIES = 2;
  var MAX_PARTS = 8;
  var MAX_VALUE = 1e300;
  var TYPES = { bar: 'bar', line: 'line', area: 'line', pie: 'pie', doughnut: 'doughnut', donut: 'doughnut' };
  var WIDTH = 640;
  var HEIGHT = 320;

  host.define('chart', function (kit) {
    var current = document;
    function object(v) {
      return v && typeof v === 'object' && !Array.isArray(v);
    }

    // A point's value: a finite number, an object with a numeric "y", or
    // null for a gap.
    function value(v) {
      if (object(v)) v = v.y;
      if (typeof v !== 'number' || !isFinite(v)) return null;
      if (Math.abs(v) > MAX_VALUE) kit.fail('a value is too large to draw.', 'bad-value');
      return v;
    }

    function titleOf(data) {
      if (typeof data.title === 'string') return data.title;
      var o = data.options;
      var t = object(o) && object(o.plugins) && object(o.plugins.title) ? o.plugins.title.text : undefined;
      return typeof t === 'string' ? t : '';
    }

    function svg(name, attrs) {
      var node = current.createElementNS(SVG, name);
      Object.keys(attrs || {}).forEach(function (k) {
        node.setAttribute(k, String(attrs[k]));
      });
      return node;
    }

    function label(x, y, words, anchor, cls) {
      var t = svg('text', { x: x, y: y, 'text-anchor': anchor || 'middle', class: cls || 'kit-rw-chart-label' });
      t.appendChild(current.createTextNode(words));
      return t;
    }

    function number(v) {
      var abs = Math.abs(v);
      if (abs !== 0 && (abs >= 1e15 || abs < 1e-4)) return v.toExponential(2);
      return Number(v.toFixed(2)).toLocaleString('en-US');
    }

    // A readable step for an axis from 0 to `span`.
    function step(span) {
      if (!(span > 0)) return 1;
      var raw = span / 5;
      var mag = Math.pow(10, Math.floor(Math.log10(raw)));
      var n = raw / mag;
      return (n <= 1 ? 1 : n <= 2 ? 2 : n <= 5 ? 5 : 10) * mag;
    }

    function axes(root, series, labels, type) {
      var left = 64;
      var right = 12;
      var top = 12;
      var bottom = 44;
      var lo = 0;
      var hi = 0;
      series.forEach(function (s) {
        s.values.forEach(function (v) {
          if (v === null) return;
          if (v < lo) lo = v;
          if (v > hi) hi = v;
        });
      });
      if (lo === hi) hi = lo + 1;
      var unit = step(hi - lo);
      if (!isFinite(unit) || unit <= 0) unit = (hi - lo) / 5;
      lo = Math.floor(lo / unit) * unit;
      hi = Math.ceil(hi / unit) * unit;
      if (!isFinite(lo) || !isFinite(hi) || lo === hi) {
        lo = Math.min(lo, 0) || 0;
        hi = lo + 1;
      }
      var plotW = WIDTH - left - right;
      var plotH = HEIGHT - top - bottom;
      function y(v) {
        return top + plotH - ((v - lo) / (hi - lo)) * plotH;
      }
      var ticks = Math.min(10, Math.round((hi - lo) / unit));
      for (var i = 0; i <= ticks; i++) {
        var tv = lo + ((hi - lo) * i) / (ticks || 1);
        var ty = y(tv);
        root.appendChild(svg('line', { x1: left, x2: WIDTH - right, y1: ty, y2: ty, class: 'kit-rw-chart-grid' }));
        root.appendChild(label(left - 6, ty + 4, number(tv), 'end'));
      }
      var n = labels.length;
      var slot = plotW / Math.max(n, 1);
      var every = Math.max(1, Math.ceil(n / 12));
      for (var j = 0; j < n; j += every) {
        root.appendChild(label(left + slot * (j + 0.5), HEIGHT - bottom + 16, kit.cut(labels[j], 14)));
      }
      var zero = y(Math.min(Math.max(0, lo), hi));
      root.appendChild(svg('line', { x1: left, x2: WIDTH - right, y1: zero, y2: zero, class: 'kit-rw-chart-axis' }));
      if (type === 'bar') {
        var width = (slot * 0.8) / series.length;
        series.forEach(function (s, si) {
          s.values.forEach(function (v, k) {
            if (v === null) return;
            var x = left + slot * k + slot * 0.1 + width * si;
            var yv = y(v);
            var r = svg('rect', {
              x: x,
              y: Math.min(yv, zero),
              width: Math.max(width - 1, 0.5),
              height: Math.max(Math.abs(zero - yv), 0.5),
              class: 'kit-rw-chart-s' + si,
            });
            var tip = svg('title');
            tip.appendChild(current.createTextNode((s.name ? s.name + ', ' : '') + labels[k] + ': ' + number(v)));
            r.appendChild(tip);
            root.appendChild(r);
          });
        });
      } else {
        series.forEach(function (s, si) {
          var run = [];
          function flush() {
            if (run.length > 1) root.appendChild(svg('polyline', { points: run.join(' '), class: 'kit-rw-chart-line kit-rw-chart-s' + si }));
            run = [];
          }
          s.values.forEach(function (v, k) {
            if (v === null) return flush();
            var x = left + slot * (k + 0.5);
            run.push(x.toFixed(2) + ',' + y(v).toFixed(2));
            if (s.values.length <= 60) root.appendChild(svg('circle', { cx: x, cy: y(v), r: 3, class: 'kit-rw-chart-s' + si }));
          });
          flush();
        });
      }
    }

    function pie(root, parts, hole) {
      var total = parts.reduce(function (a, p) {
        return a + p.value;
      }, 0);
      var cx = WIDTH / 2;
      var cy = HEIGHT / 2;
      var r = HEIGHT / 2 - 12;
      var angle = -Math.PI / 2;
      parts.forEach(function (p, i) {
        var share = p.value / total;
        if (share <= 0) return;
        var cls = 'kit-rw-chart-p' + i;
        var node;
        if (share >= 0.9999) {
          node = svg('circle', { cx: cx, cy: cy, r: r, class: cls });
        } else {
          var end = angle + share * 2 * Math.PI;
          var large = share > 0.5 ? 1 : 0;
          var d =
            'M ' + cx + ' ' + cy +
            ' L ' + (cx + r * Math.cos(angle)).toFixed(2) + ' ' + (cy + r * Math.sin(angle)).toFixed(2) +
            ' A ' + r + ' ' + r + ' 0 ' + large + ' 1 ' + (cx + r * Math.cos(end)).toFixed(2) + ' ' + (cy + r * Math.sin(end)).toFixed(2) +
            ' Z';
          node = svg('path', { d: d, class: cls });
          angle = end;
        }
        var tip = svg('title');
        tip.appendChild(current.createTextNode(p.label + ': ' + number(p.value)));
        node.appendChild(tip);
        root.appendChild(node);
      });
      if (hole) root.appendChild(svg('circle', { cx: cx, cy: cy, r: r * 0.55, class: 'kit-rw-chart-hole' }));
    }

    function legend(doc, entries, prefix) {
      var ul = kit.el(doc, 'ul', 'kit-rw-chart-legend');
      entries.forEach(function (words, i) {
        var li = kit.el(doc, 'li');
        li.appendChild(kit.el(doc, 'span', 'kit-rw-chart-swatch kit-rw-chart-' + prefix + i));
        li.appendChild(doc.createTextNode(words));
        ul.appendChild(li);
      });
      return ul;
    }

    return function (doc, data) {
      current = doc;
      if (!object(data)) kit.fail('its data is not a chart.', 'bad-chart');
      var typeWord = kit.cleanLine(data.type).toLowerCase() || 'bar';
      var type = TYPES[typeWord];
      if (!type) kit.fail('it asks for a chart type this page cannot draw (\u201C' + kit.cut(typeWord, 40) + '\u201D).', 'bad-type');
      var source = object(data.data) ? data.data : data;
      var rawLabels = Array.isArray(source.labels) ? source.labels : [];
      var sets = Array.isArray(source.datasets)
        ? source.datasets
        : Array.isArray(source.values)
          ? [{ data: source.values }]
          : [];
      sets = sets.filter(function (s) {
        return object(s) && Array.isArray(s.data);
      });
      if (sets.length === 0) kit.fail('it has no data.', 'no-data');
      var moreSeries = Math.max(0, sets.length - MAX_SERIES);
      var length = 0;
      sets.slice(0, MAX_SERIES).forEach(function (s) {
        length = Math.max(length, s.data.length);
      });
      length = Math.max(length, rawLabels.length);
      if (length === 0) kit.fail('it has no data.', 'no-data');
      var shown = Math.min(length, MAX_POINTS);
      var labels = [];
      for (var i = 0; i < shown; i++) {
        var l = kit.cut(kit.cleanLine(rawLabels[i]), kit.MAX_TEXT);
        labels.push(l || String(i + 1));
      }
      var series = sets.slice(0, MAX_SERIES).map(function (s, si) {
        var values = [];
        for (var k = 0; k < shown; k++) values.push(value(s.data[k]));
        return { name: kit.cut(kit.cleanLine(s.label), 200), values: values, index: si };
      });
      // values past the shown points are still checked
      sets.slice(0, MAX_SERIES).forEach(function (s) {
        s.data.slice(shown).forEach(value);
      });

      var wrap = kit.el(doc, 'figure', 'kit-rw-chart');
      var root = svg('svg', {
        viewBox: '0 0 ' + WIDTH + ' ' + HEIGHT,
        class: 'kit-rw-chart-svg',
        role: 'img',
        'aria-label': (type === 'doughnut' ? 'Doughnut' : type.charAt(0).toUpperCase() + type.slice(1)) + ' chart',
      });
      var summary;
      if (type === 'pie' || type === 'doughnut') {
        var parts = [];
        series[0].values.forEach(function (v, k) {
          if (v === null) return;
          if (v < 0) kit.fail('part ' + (k + 1) + ' of the pie is negative.', 'bad-value');
          parts.push({ label: labels[k], value: v });
        });
        var total = parts.reduce(function (a, p) {
          return a + p.value;
        }, 0);
        if (!(total > 0)) kit.fail('every part of the pie is zero.', 'bad-value');
        if (parts.length > MAX_PARTS) {
          var sorted = parts.slice().sort(function (a, b) {
            return b.value - a.value;
          });
          var kept = sorted.slice(0, MAX_PARTS - 1);
          var rest = sorted.slice(MAX_PARTS - 1).reduce(function (a, p) {
            return a + p.value;
          }, 0);
          parts = parts.filter(function (p) {
            return kept.indexOf(p) >= 0;
          });
          parts.push({ label: 'Other', value: rest });
        }
        pie(root, parts, type === 'doughnut');
        wrap.appendChild(root);
        wrap.appendChild(
          legend(
            doc,
            parts.map(function (p) {
              return p.label + ': ' + number(p.value) + ' (' + Math.round((p.value / total) * 100) + '%)';
            }),
            'p',
          ),
        );
        summary =
          (type === 'pie' ? 'Pie' : 'Doughnut') + ' chart of ' + parts.length + ' ' + kit.plural(parts.length, 'part', 'parts') +
          ', totalling ' + number(total) + '.';
      } else {
        axes(root, series, labels, type);
        wrap.appendChild(root);
        if (series.length > 1 || series[0].name) {
          wrap.appendChild(
            legend(
              doc,
              series.map(function (s, si) {
                return s.name || 'Series ' + (si + 1);
              }),
              's',
            ),
          );
        }
        var words = series.map(function (s, si) {
          var seen = s.values.filter(function (v) {
            return v !== null;
          });
          var name = s.name || 'Series ' + (si + 1);
          if (seen.length === 0) return name + ': no values';
          return name + ': from ' + number(Math.min.apply(null, seen)) + ' to ' + number(Math.max.apply(null, seen));
        });
        summary =
          (type === 'bar' ? 'Bar' : 'Line') + ' chart of ' + kit.count(shown) + ' ' + kit.plural(shown, 'point', 'points') +
          '. ' + words.join('; ') + '.';
      }
      var caption = kit.el(doc, 'figcaption', 'kit-rw-chart-summary', summary);
      wrap.appendChild(caption);
      if (length > shown) {
        wrap.appendChild(kit.el(doc, 'p', 'kit-rw-more', kit.count(length - shown) + ' more ' + kit.plural(length - shown, 'point', 'points') + ' not shown.'));
      }
      if (moreSeries > 0) {
        wrap.appendChild(kit.el(doc, 'p', 'kit-rw-more', kit.count(moreSeries) + ' more ' + kit.plural(moreSeries, 'series', 'series') + ' not shown.'));
      }
      return { body: wrap, title: titleOf(data) };
    };
  });
})();
