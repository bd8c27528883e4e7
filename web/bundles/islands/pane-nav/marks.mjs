// What follows a swap around the pane: the top bar's active link, the
// rail's selected row, the rail's own requests pointed at the session now
// on screen, and the page's session meta.
import { navKey, parse } from './addresses.mjs';

export function markTopbar(nav) {
  var links = document.querySelectorAll('.topbar a.topbar__link, .topbar a.topbar__more-link');
  links.forEach(function (link) {
    var active = !!nav && navKey(link.getAttribute('href') || '') === nav;
    var name = link.classList.contains('topbar__more-link') ? 'topbar__more-link--active' : 'topbar__link--active';
    link.classList.toggle(name, active);
  });
  document.querySelectorAll('.topbar details.topbar__more').forEach(function (more) {
    var summary = more.querySelector(':scope > summary.topbar__link');
    var inMenu = Array.prototype.some.call(more.querySelectorAll('a.topbar__link--active, a.topbar__more-link--active'), function (link) {
      return !link.closest('.topbar__mobile');
    });
    if (summary) summary.classList.toggle('topbar__link--active', inMenu);
    more.open = false;
  });
}

// Whether a rail row (its address) is the row of the page at `url`: a row
// names the session's address; the session's own pages (its chat, its
// tabs) lie below it.
export function rowSelected(rowUrl, url) {
  return !!url && !!rowUrl && rowUrl.origin === url.origin &&
    (rowUrl.pathname === url.pathname || url.pathname.indexOf(rowUrl.pathname + '/') === 0);
}

export function markRail(address) {
  var url = parse(address);
  document.querySelectorAll('.rail a.rail-row').forEach(function (row) {
    var selected = rowSelected(parse(row.getAttribute('href') || ''), url);
    row.classList.toggle('rail-row--selected', selected);
    if (selected) row.setAttribute('aria-current', 'page');
    else row.removeAttribute('aria-current');
  });
}

// The rail rows' address at `pathname` with query `search` for the session
// `channel` (null: none): `sel` set to the channel, every other part kept.
// The query value as the server writes it: every byte but letters, digits
// and "*-._" percent-encoded.
export function railAddress(pathname, search, channel) {
  var query = search.replace(/^\?/, '').split('&').filter(function (part) {
    return part !== '' && part.split('=')[0] !== 'sel';
  });
  if (channel) query.push('sel=' + encodeURIComponent(channel).replace(/[!'()~]/g, function (c) {
    return '%' + c.charCodeAt(0).toString(16).toUpperCase();
  }));
  return pathname + (query.length ? '?' + query.join('&') : '');
}

// Points the rail's own requests (its refresh, the Show filter, the
// search) at the session now on screen: each asks for the rows with `sel`
// set to its channel, or with no `sel` off a session page, so that a
// refreshed rail marks the session shown rather than the one the rail was
// first drawn for. htmx reads an element's address when it sets the
// element up, so a changed one is set up again.
export function pointRail(channel) {
  document.querySelectorAll('.rail [hx-get]').forEach(function (el) {
    var url = parse(el.getAttribute('hx-get') || '');
    if (!url || url.origin !== location.origin || !/\/sessions\/_rows$/.test(url.pathname)) return;
    var address = railAddress(url.pathname, url.search, channel);
    if (el.getAttribute('hx-get') === address) return;
    el.setAttribute('hx-get', address);
    if (window.htmx && typeof window.htmx.process === 'function') window.htmx.process(el);
  });
}

export function putSessionMeta(session) {
  var meta = document.head.querySelector('meta[name="morvane-session"]');
  if (!session) {
    if (meta) meta.remove();
    return;
  }
  if (!meta) {
    meta = document.createElement('meta');
    meta.setAttribute('name', 'morvane-session');
    document.head.appendChild(meta);
  }
  if (meta.getAttribute('data-channel') !== session.channel) meta.setAttribute('data-channel', session.channel || '');
  if (meta.getAttribute('data-name') !== session.name) meta.setAttribute('data-name', session.name || '');
}
