// TessalineEventSocket: an event source carried on a WebSocket. A browser
// gives one host six HTTP/1.1 connections, and an event source holds one for
// as long as it is open; a session page keeps two open (its chat's feed and
// its rail's watch), so a few such tabs left the next one no connection to
// load with. The web host answers the same stream addresses as WebSockets
// (a WebSocket takes no place in that pool) and sends the same event-stream
// text on them; this object reads it as an event source does and offers the
// event source's interface (`url`, `readyState`, `close`, `onopen`,
// `onmessage`, `onerror`, listeners by event name, `lastEventId` on each
// event), so the page's stream code and htmx's extension use it unchanged.
// Unlike an event source it never reconnects by itself: when the socket
// ends, it is closed and sends `error`, and its owner decides when to open
// another (every owner here already closes on the first error). Used on
// the web host's own pages (`TessalineEventSocket.usable()`); elsewhere the
// page keeps the plain event source.

var CONNECTING = 0;
var OPEN = 1;
var CLOSED = 2;

// A reader of event-stream text, fed as it comes. Lines end with CR LF, LF
// or CR; a CR standing alone at the end of what came waits for the rest,
// since its LF may come next. Each event with data is handed to
// `dispatch(name, data, lastId)` (name "message" when none is given);
// `reading()` is asked after each line, and reading stops when it says no.
export function eventStreamReader(dispatch, reading) {
  // The event being read: its name, data lines and the last id seen.
  var buffer = '';
  var name = '';
  var data = null;
  var lastId = '';

  function end() {
    var type = name || 'message';
    var text = data;
    name = '';
    data = null;
    if (text === null) return;
    dispatch(type, text, lastId);
  }

  function line(text) {
    if (text === '') {
      end();
      return;
    }
    if (text.charAt(0) === ':') return;
    var colon = text.indexOf(':');
    var field = colon < 0 ? text : text.slice(0, colon);
    var value = colon < 0 ? '' : text.slice(colon + 1);
    if (value.charAt(0) === ' ') value = value.slice(1);
    if (field === 'event') {
      name = value;
    } else if (field === 'data') {
      data = data === null ? value : data + '\n' + value;
    } else if (field === 'id') {
      if (value.indexOf('\u0000') < 0) lastId = value;
    }
  }

  return function read(text) {
    buffer += text;
    for (;;) {
      var match = /\r\n|\r|\n/.exec(buffer);
      if (!match) return;
      if (match[0] === '\r' && match.index === buffer.length - 1) return;
      var one = buffer.slice(0, match.index);
      buffer = buffer.slice(match.index + match[0].length);
      line(one);
      if (!reading()) return;
    }
  };
}

// Defines TessalineEventSocket on the window, once.
export function install() {
  if (window.TessalineEventSocket || typeof window.WebSocket !== 'function' || typeof window.EventTarget !== 'function') {
    return;
  }

  class TessalineEventSocket extends EventTarget {
    constructor(url) {
      super();
      var address = new URL(url, window.location.href);
      this.url = address.href;
      this.withCredentials = true;
      this.readyState = CONNECTING;
      this.onopen = null;
      this.onmessage = null;
      this.onerror = null;
      var self = this;
      this._read = eventStreamReader(function (name, data, lastId) {
        self._dispatch(name, data, lastId);
      }, function () {
        return self.readyState === OPEN;
      });
      address.protocol = address.protocol === 'https:' ? 'wss:' : 'ws:';
      address.hash = '';
      var socket = new WebSocket(address.href);
      this._socket = socket;
      socket.onopen = function () {
        if (self.readyState !== CONNECTING) return;
        self.readyState = OPEN;
        self._emit(new Event('open'), 'onopen');
      };
      socket.onmessage = function (message) {
        if (self.readyState !== OPEN || typeof message.data !== 'string') return;
        self._read(message.data);
      };
      socket.onclose = function () {
        if (self.readyState === CLOSED) return;
        self.readyState = CLOSED;
        self._emit(new Event('error'), 'onerror');
      };
    }

    close() {
      if (this.readyState === CLOSED) return;
      this.readyState = CLOSED;
      try {
        this._socket.close();
      } catch (e) {
        /* closing a socket still opening may throw in older engines */
      }
    }

    _emit(event, handler) {
      this.dispatchEvent(event);
      var own = this[handler];
      if (typeof own === 'function') own.call(this, event);
    }

    _dispatch(name, data, lastId) {
      var event = new MessageEvent(name, { data: data, lastEventId: lastId, origin: window.location.origin });
      if (name === 'message') {
        this._emit(event, 'onmessage');
      } else {
        this.dispatchEvent(event);
      }
    }
  }

  TessalineEventSocket.CONNECTING = CONNECTING;
  TessalineEventSocket.OPEN = OPEN;
  TessalineEventSocket.CLOSED = CLOSED;
  TessalineEventSocket.prototype.CONNECTING = CONNECTING;
  TessalineEventSocket.prototype.OPEN = OPEN;
  TessalineEventSocket.prototype.CLOSED = CLOSED;
  // The web host answers its stream addresses as WebSockets and says so
  // on the pages it draws.
  TessalineEventSocket.usable = function () {
    var meta = document.querySelector('meta[name="tessaline-event-socket"]');
    return !!meta && meta.getAttribute('content') === '1';
  };
  window.TessalineEventSocket = TessalineEventSocket;
}
