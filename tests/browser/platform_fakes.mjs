// Fakes of the platform's web services that the data reply widgets read
// (meetings, stored files and drawings, documents, hosted apps and their
// deploys, board cards, to-dos and their change streams), served on
// loopback in front of the pages' test server: a request the test has
// given an answer for is answered here, every other request is passed to
// the pages' server, so the page, its scripts and the fakes share one
// origin as they do on the platform.
//
//   const fakes = await startFakes(server.origin);
//   fakes.answer('/api/me', json(200, { member_id: 'm1' }));
//   page.goto(`${fakes.origin}/ui/reply-widgets`);
import { createServer, request as forward } from 'node:http';

// Answers a test gives for a path ("/a/b" or "/a/b?query"): functions of
// (request, response, body).
export function json(status, value, headers = {}) {
  return (req, res) => {
    res.writeHead(status, { 'content-type': 'application/json', 'cache-control': 'no-store', ...headers });
    res.end(typeof value === 'string' ? value : JSON.stringify(value));
  };
}

export function text(status, words, type = 'text/plain; charset=utf-8') {
  return (req, res) => {
    res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store' });
    res.end(words);
  };
}

export function bytes(type, buffer) {
  return (req, res) => {
    res.writeHead(200, { 'content-type': type, 'content-length': buffer.length, 'cache-control': 'no-store' });
    res.end(buffer);
  };
}

export function redirect(location, status = 302) {
  return (req, res) => {
    res.writeHead(status, { location, 'cache-control': 'no-store' });
    res.end();
  };
}

// Never answers (until the fakes close): the slow service.
export function silent() {
  return () => {};
}

// Cuts the connection without an answer: the dropped read.
export function dropped() {
  return (req, res) => {
    res.socket.destroy();
  };
}

// A server-sent event stream: `stream.connections` counts the streams
// opened, `stream.open` is how many are open now, `send(event, data)` writes
// to every open one and `drop()` cuts them all.
export function eventStream() {
  const live = new Set();
  const stream = {
    connections: 0,
    get open() {
      return live.size;
    },
    handler(req, res) {
      stream.connections += 1;
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
      res.write(': open\n\n');
      live.add(res);
      res.on('close', () => live.delete(res));
    },
    send(event, data) {
      for (const res of live) res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
    },
    drop() {
      for (const res of live) res.destroy();
      live.clear();
    },
  };
  return stream;
}

// `upstream` is the pages' server origin, or a function that answers it
// when the first request is passed on.
export function startFakes(upstream) {
  const target = () => new URL(typeof upstream === 'function' ? upstream() : upstream);
  const routes = new Map();
  const hits = [];
  const waiters = new Set();
  const sockets = new Set();
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const path = req.url;
      const bare = path.split('?')[0];
      const route = routes.get(path) ?? routes.get(bare);
      if (route) {
        hits.push({ method: req.method, url: path, headers: req.headers, body: body.toString('utf8') });
        for (const waiter of waiters) waiter();
        (route.handler ?? route)(req, res, body);
        return;
      }
      const out = forward(
        { host: target().hostname, port: target().port, method: req.method, path, headers: { ...req.headers, host: target().host } },
        (answer) => {
          res.writeHead(answer.statusCode ?? 502, answer.headers);
          answer.pipe(res);
        },
      );
      out.on('error', () => {
        res.writeHead(502);
        res.end();
      });
      out.end(body);
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        hits,
        // Gives `path` an answer (a handler, or an event stream).
        answer(path, handler) {
          routes.set(path, handler);
        },
        // The requests made to the fakes for paths matching `pattern`.
        asked(pattern) {
          return hits.filter((h) => pattern.test(h.url));
        },
        // Resolves once `count` requests for paths matching `pattern` have
        // come (at once when they have); fails after `ms` without them.
        waitAsked(pattern, count, ms = 10000) {
          return new Promise((resolveWait, rejectWait) => {
            const check = () => {
              if (hits.filter((h) => pattern.test(h.url)).length < count) return;
              waiters.delete(check);
              clearTimeout(timer);
              resolveWait();
            };
            const timer = setTimeout(() => {
              waiters.delete(check);
              rejectWait(new Error(`fewer than ${count} requests for ${pattern} within ${ms} ms`));
            }, ms);
            waiters.add(check);
            check();
          });
        },
        clear() {
          routes.clear();
          hits.length = 0;
        },
        close() {
          for (const s of sockets) s.destroy();
          return new Promise((done) => server.close(() => done()));
        },
      });
    });
  });
}
