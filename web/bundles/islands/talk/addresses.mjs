// The addresses Talk uses: the relay's socket and the capture processor.
export function linkBase() {
  var meta = document.querySelector('meta[name="tessaline-link-base"]');
  var content = meta && meta.getAttribute('content');
  return content ? content : '/ui';
}

// The API root: the link base, where "/ui" means no prefix.
export function apiRoot() {
  var base = linkBase();
  return base === '/ui' ? '' : base.replace(/\/+$/, '');
}

export function socketUrl(channel) {
  var scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return scheme + '//' + location.host + apiRoot() + '/api/sessions/' + encodeURIComponent(channel) + '/talk';
}

export function workletUrl() {
  return linkBase().replace(/\/+$/, '') + '/static/islands/talk-worklet.js';
}
