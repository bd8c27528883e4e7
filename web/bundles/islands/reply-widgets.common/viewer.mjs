// Reading data as the viewer (the page's cookies, no redirect followed,
// 20 s at most), the body a data kind shows while it reads and after, and
// a stored file read as a data address.
import { ownPath } from './addresses.mjs';
import { el } from './text.mjs';

var VIEWER_WAIT_MS = 20000;

// Reads (or writes, with `body`) data as the viewer: the page's cookies,
// no redirect followed, 20 s at most. Resolves { state: 'ok', data },
// 'denied' (a redirect, 401, 403, 404), 'failed' or 'refused' (a path
// that is not the page's own, never requested).
export function asViewer(path, options) {
  options = options || {};
  if (!ownPath(path)) return Promise.resolve({ state: 'refused' });
  var asText = options.as === 'text';
  var accept = asText ? 'text/plain' : options.as === 'blob' ? '*/*' : 'application/json';
  var controller = typeof AbortController === 'function' ? new AbortController() : null;
  var timer = setTimeout(function () {
    if (controller) controller.abort();
  }, VIEWER_WAIT_MS);
  var init = {
    method: options.method || (options.body !== undefined ? 'POST' : 'GET'),
    credentials: 'same-origin',
    redirect: 'manual',
    cache: 'no-store',
    headers: { Accept: accept },
    signal: controller ? controller.signal : undefined,
  };
  if (options.headers) {
    Object.keys(options.headers).forEach(function (k) {
      init.headers[k] = options.headers[k];
    });
  }
  if (options.body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(options.body);
  }
  return fetch(path, init)
    .then(function (response) {
      if (response.type === 'opaqueredirect' || (response.status >= 300 && response.status < 400)) return { state: 'denied' };
      if (response.status === 401 || response.status === 403 || response.status === 404) return { state: 'denied' };
      if (!response.ok) return { state: 'failed' };
      if (options.as === 'blob') {
        return response.blob().then(function (blob) {
          return { state: 'ok', data: blob };
        });
      }
      return response.text().then(function (body) {
        if (asText) return { state: 'ok', data: body };
        try {
          return { state: 'ok', data: JSON.parse(body) };
        } catch (e) {
          return { state: 'failed' };
        }
      });
    })
    .catch(function () {
      return { state: 'failed' };
    })
    .then(function (result) {
      clearTimeout(timer);
      return result;
    });
}

export function fetchAsViewer(path, options) {
  return asViewer(path, options);
}

export function sendAsViewer(path, body, options) {
  var o = {};
  Object.keys(options || {}).forEach(function (k) {
    o[k] = options[k];
  });
  o.method = 'POST';
  o.body = body === undefined ? {} : body;
  return asViewer(path, o);
}

// For the data kinds (meeting, image, doc, vyr, deploy, card, todo, audio):
// `viewerBody(doc, load, draw)`: a body that shows "Loading…", then what
// `draw(data, body)` returns for the data `load()` resolves ({ state:
// 'ok', data }), or the line of a denied, failed or refused read. The
// body's `data-kit-rw-state` says which; a failed read offers "Try
// again". `reload({ quiet })` reads again; a quiet read keeps what is
// shown until its answer is in (live changes, deploys being followed).
export var DATA_LINES = {
  loading: 'Loading\u2026',
  denied: 'This is not available to you.',
  failed: 'Could not load this. Try again.',
  refused: 'This could not be shown.',
};

export function viewerBody(doc, load, draw) {
  var body = el(doc, 'div', 'kit-rw-data');
  var round = 0;
  function line(state, words, retry) {
    while (body.firstChild) body.removeChild(body.firstChild);
    body.setAttribute('data-kit-rw-state', state);
    var p = el(doc, 'p', 'kit-rw-data-line', words);
    if (state === 'loading') p.setAttribute('aria-live', 'polite');
    if (state === 'denied' || state === 'failed') p.setAttribute('role', 'status');
    body.appendChild(p);
    if (retry) {
      var again = el(doc, 'button', 'kit-rw-button kit-rw-data-retry', 'Try again');
      again.type = 'button';
      again.addEventListener('click', function () {
        reload();
      });
      body.appendChild(again);
    }
  }
  function show(result, mine) {
    if (mine !== round) return;
    if (!result || result.state === 'failed') return line('failed', DATA_LINES.failed, true);
    if (result.state === 'denied') return line('denied', DATA_LINES.denied, false);
    if (result.state !== 'ok') return line('failed', DATA_LINES.refused, false);
    var drawn;
    try {
      drawn = draw(result.data, body);
    } catch (e) {
      var words = e && e.kitFailure ? String(e.message) : 'something went wrong while drawing it.';
      return line('failed', 'This could not be shown: ' + words, false);
    }
    while (body.firstChild) body.removeChild(body.firstChild);
    body.setAttribute('data-kit-rw-state', 'drawn');
    if (drawn) body.appendChild(drawn);
  }
  function reload(options) {
    round += 1;
    var mine = round;
    if (!(options && options.quiet && body.getAttribute('data-kit-rw-state') === 'drawn')) line('loading', DATA_LINES.loading, false);
    var started;
    try {
      started = Promise.resolve(load());
    } catch (e) {
      started = Promise.resolve({ state: 'failed' });
    }
    return started
      .then(
        function (result) {
          show(result, mine);
        },
        function () {
          show({ state: 'failed' }, mine);
        },
      )
      .then(function () {
        return body.getAttribute('data-kit-rw-state');
      });
  }
  reload();
  return { body: body, reload: reload };
}

// Reads several paths in turn; the first read that is not ok ends it with
// its state, else { state: 'ok', data: [answers] }.
export function allAsViewer(paths) {
  var answers = [];
  var chain = Promise.resolve({ state: 'ok' });
  paths.forEach(function (p) {
    chain = chain.then(function (last) {
      if (last.state !== 'ok') return last;
      return asViewer(typeof p === 'string' ? p : p.path, typeof p === 'string' ? undefined : p).then(function (r) {
        if (r.state === 'ok') answers.push(r.data);
        return r;
      });
    });
  });
  return chain.then(function (last) {
    return last.state === 'ok' ? { state: 'ok', data: answers } : last;
  });
}

// A stored file's data address: the stat first (its "size" within
// `max` bytes), then the file itself, read as the viewer. `paths` holds
// `stat` and `download`; the answer is { state, data: 'data:…' }, with
// state 'too-large' for a file over the limit.
export function storedFile(paths, max, kinds) {
  var check = paths.stat ? asViewer(paths.stat) : Promise.resolve({ state: 'ok', data: null });
  return check.then(function (stat) {
    if (stat.state !== 'ok') return stat;
    if (paths.stat) {
      var size = stat.data && typeof stat.data.size === 'number' ? stat.data.size : NaN;
      if (!(size >= 0)) return { state: 'failed' };
      if (size > max) return { state: 'too-large', size: size };
    }
    return asViewer(paths.download, { as: 'blob' }).then(function (file) {
      if (file.state !== 'ok') return file;
      if (file.data.size > max) return { state: 'too-large', size: file.data.size };
      var type = String(file.data.type || '').split(';')[0].trim().toLowerCase();
      if (!kinds.test(type)) return { state: 'failed' };
      return dataAddress(file.data).then(function (href) {
        return href ? { state: 'ok', data: href } : { state: 'failed' };
      });
    });
  });
}

function dataAddress(blob) {
  return new Promise(function (resolve) {
    var reader = new FileReader();
    reader.onload = function () {
      resolve(typeof reader.result === 'string' ? reader.result : null);
    };
    reader.onerror = function () {
      resolve(null);
    };
    reader.readAsDataURL(blob);
  });
}
