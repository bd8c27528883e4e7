// The rail's question and its key: a poll asks for a difference naming
// every piece version the rail holds, and sends the tag of the rail on
// screen when it asks the same question again.
import { rail, rs } from './state.mjs';

// The request's parameters as sorted [name, value] pairs, from form data or
// a plain object.
export function pairsOf(config) {
  var out = [];
  var data = config.formData || config.parameters;
  if (data && typeof data.forEach === 'function' && typeof data.entries === 'function') {
    data.forEach(function (value, name) {
      out.push([String(name), String(value)]);
    });
  } else if (data) {
    Object.keys(data).forEach(function (name) {
      out.push([name, String(data[name])]);
    });
  }
  out.sort(function (a, b) {
    return a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0;
  });
  return out;
}

// One question's key: the page, the address asked, whether it asks for a
// difference and its parameters.
export function keyOf(pathname, config, difference) {
  return JSON.stringify([pathname, config.path || '', difference, pairsOf(config)]);
}

// Every version named once, in the order of the page.
export function versions(pairs) {
  var seen = {};
  var out = [];
  for (var i = 0; i < pairs.length; i++) {
    for (var j = 0; j < pairs[i].length; j++) {
      var v = pairs[i][j];
      if (v && !seen[v]) {
        seen[v] = true;
        out.push(v);
      }
    }
  }
  return out.join(' ');
}

function haveList() {
  var r = rail();
  if (!r) return '';
  var nodes = r.querySelectorAll('[data-rail-v], [data-rail-acct-v]');
  var pairs = [];
  for (var i = 0; i < nodes.length; i++) {
    pairs.push([nodes[i].getAttribute('data-rail-v'), nodes[i].getAttribute('data-rail-acct-v')]);
  }
  return versions(pairs);
}

export function onConfigRequest(event) {
  var detail = event.detail;
  if (!detail || !targetsGroups(detail)) return;
  var difference = isPoll(event.target) && !rs.whole;
  var key = keyOf(location.pathname, detail, difference);
  detail.railKey = key;
  detail.railDifference = difference;
  if (key === rs.shownKey && rs.shownTag) detail.headers['If-None-Match'] = rs.shownTag;
  if (difference) {
    detail.headers['X-Rail-Delta'] = '1';
    detail.headers['X-Rail-Have'] = haveList();
  }
  rs.whole = false;
}

export function isPoll(elt) {
  return !!elt && elt.id === 'rail-groups';
}

export function targetsGroups(detail) {
  var target = detail && detail.target;
  return !!target && target.id === 'rail-groups';
}
