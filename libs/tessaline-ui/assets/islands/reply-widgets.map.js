// The "map" reply widget: a list of places with their coordinates (4
// decimals, N/S and E/W) and an "Open in maps" link to a public web map at
// zoom 15. The data is a GeoJSON FeatureCollection or Feature (Point and
// MultiPoint; the name from "name", "label" or "title" of its properties),
// or a list (or an object with "markers", "places" or "points") of objects
// with "lat"/"latitude", "lng"/"lon"/"longitude" and "label"/"name"/"title".
// At most 50 places; places without a position are counted in one line.
//
// The web map is a setting: the page may name its address pattern in
// <meta name="tessaline-map-link" content="https://…{lat}…{lng}…">; the
// pattern must be an http or https address. Nothing is fetched from it: the
// link opens in a new tab when the reader asks.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var MAX_PLACES = 50;
  var DEFAULT_LINK = 'https://www.openstreetmap.org/?mlat={lat}&mlon={lng}#map=15/{lat}/{lng}';

  host.define('map', function (kit) {
    function object(v) {
      return v && typeof v === 'object' && !Array.isArray(v);
    }

    function coordinate(v, limit) {
      if (typeof v === 'string' && /^\s*[+-]?\d+(\.\d+)?\s*$/.test(v)) v = parseFloat(v);
      if (typeof v !== 'number' || !isFinite(v) || Math.abs(v) > limit) return null;
      return v;
    }

    function nameOf(o) {
      if (!object(o)) return '';
      var v = o.name !== undefined ? o.name : o.label !== undefined ? o.label : o.title;
      return kit.cut(kit.cleanLine(v), 200);
    }

    function first(o, keys) {
      for (var i = 0; i < keys.length; i++) if (o[keys[i]] !== undefined) return o[keys[i]];
      return undefined;
    }

    // Places: [{ name, lat, lng }] with lat/lng null when unknown.
    function places(data) {
      var out = [];
      function add(name, lat, lng) {
        var a = coordinate(lat, 90);
        var b = coordinate(lng, 180);
        out.push({ name: name, lat: a === null || b === null ? null : a, lng: a === null || b === null ? null : b });
      }
      function feature(f) {
        if (!object(f)) return add('', null, null);
        var name = nameOf(f.properties);
        var g = f.geometry;
        if (object(g) && g.type === 'Point' && Array.isArray(g.coordinates)) return add(name, g.coordinates[1], g.coordinates[0]);
        if (object(g) && g.type === 'MultiPoint' && Array.isArray(g.coordinates) && g.coordinates.length > 0) {
          g.coordinates.forEach(function (c) {
            if (Array.isArray(c)) add(name, c[1], c[0]);
            else add(name, null, null);
          });
          return undefined;
        }
        return add(name, null, null);
      }
      if (object(data) && data.type === 'FeatureCollection' && Array.isArray(data.features)) {
        data.features.forEach(feature);
        return out;
      }
      if (object(data) && data.type === 'Feature') {
        feature(data);
        return out;
      }
      var list = Array.isArray(data) ? data : object(data) ? first(data, ['markers', 'places', 'points']) : null;
      if (!Array.isArray(list)) return null;
      list.forEach(function (p) {
        if (!object(p)) return add('', null, null);
        add(nameOf(p), first(p, ['lat', 'latitude']), first(p, ['lng', 'lon', 'longitude']));
      });
      return out;
    }

    function degrees(v, plus, minus) {
      return Math.abs(v).toFixed(4) + '\u00B0 ' + (v < 0 ? minus : plus);
    }

    function pattern() {
      var meta = document.querySelector('meta[name="tessaline-map-link"]');
      var p = meta && meta.getAttribute('content');
      return p && kit.safeUrl(p.replace(/\{lat\}|\{lng\}/g, '0')) ? p : DEFAULT_LINK;
    }

    return function (doc, data) {
      var found = places(data);
      if (!found || found.length === 0) kit.fail('it has no places.', 'no-places');
      var located = found.filter(function (p) {
        return p.lat !== null;
      });
      var missing = found.length - located.length;
      if (located.length === 0) kit.fail('none of its places has a position.', 'no-places');
      var link = pattern();
      var list = kit.el(doc, 'ol', 'kit-rw-map');
      located.slice(0, MAX_PLACES).forEach(function (p, i) {
        var li = kit.el(doc, 'li', 'kit-rw-map-place');
        li.appendChild(kit.el(doc, 'span', 'kit-rw-map-pin', String(i + 1)));
        var text = kit.el(doc, 'div', 'kit-rw-map-text');
        text.appendChild(kit.el(doc, 'strong', 'kit-rw-map-name', p.name || 'Place ' + (i + 1)));
        text.appendChild(kit.el(doc, 'span', 'kit-rw-map-where', degrees(p.lat, 'N', 'S') + ', ' + degrees(p.lng, 'E', 'W')));
        var href = kit.safeUrl(link.replace(/\{lat\}/g, p.lat.toFixed(5)).replace(/\{lng\}/g, p.lng.toFixed(5)));
        if (href) text.appendChild(kit.link(doc, href, 'Open in maps'));
        li.appendChild(text);
        list.appendChild(li);
      });
      var wrap = kit.el(doc, 'div', 'kit-rw-map-wrap');
      wrap.appendChild(list);
      if (located.length > MAX_PLACES) {
        var more = located.length - MAX_PLACES;
        wrap.appendChild(kit.el(doc, 'p', 'kit-rw-more', kit.count(more) + ' more ' + kit.plural(more, 'place', 'places') + ' not shown.'));
      }
      if (missing > 0) {
        wrap.appendChild(kit.el(doc, 'p', 'kit-rw-more', kit.count(missing) + ' ' + kit.plural(missing, 'place has', 'places have') + ' no position.'));
      }
      return { body: wrap, title: object(data) && typeof data.title === 'string' ? data.title : '' };
    };
  });
})();
