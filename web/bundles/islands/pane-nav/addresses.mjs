// Addresses as the pane navigation reads them: what it may take (this
// origin, under the link base, not a file or an API answer), an address as
// history keeps it and the top-bar section it belongs to.
import { pn } from './state.mjs';

export function parse(address) {
  try {
    return new URL(address, location.href);
  } catch (e) {
    return null;
  }
}

// An address this script may take: this origin, under the link base, not
// a file or an API answer.
export function candidate(address) {
  var url = parse(address);
  if (!url || url.origin !== location.origin) return null;
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  var path = url.pathname;
  if (path !== pn.base && path.indexOf(pn.base + '/') !== 0) return null;
  if (/^\/(static|api)(\/|$)/.test(path.slice(pn.base.length))) return null;
  return url;
}

export function addressOf(url) {
  return url.pathname + url.search;
}

// The top-bar section an address belongs to.
export function navKey(address) {
  var url = parse(address);
  if (!url || url.origin !== location.origin) return null;
  var path = url.pathname;
  if (path === pn.base || path === pn.base + '/') return 'home';
  if (path.indexOf(pn.base + '/') !== 0) return null;
  return path.slice(pn.base.length + 1).split('/')[0];
}
