// The headless form's door against another program's server on this
// computer, in Chromium, as the person's own browser meets them: the other
// server listens on the address the application listens on (127.0.0.1),
// at another port, and answers its page and pictures with a cookie of the
// window cookie's name. The window cookie is never sent to that server and
// never replaced by its cookie; a page of that server can neither spend the
// person's budget with a flood of requests nor frame the sign-out.
//
//   node headless_door.test.mjs APP WORLD
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { WAIT_LIMIT, appAndBrowser, eventually, signIn } from './app_rig.mjs';

const e2e = appAndBrowser('node headless_door.test.mjs APP WORLD');
let rig;
let browser;
let other;
let otherBase;
// Every request the other server was sent: its path and its Cookie header.
const seen = [];

// More requests than a signed-in person's budget of a minute (1,800).
const FLOOD = 2400;

// A picture of one transparent pixel.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
  'base64',
);

function otherPage(path) {
  if (path === '/flood') {
    // In waves, as a browser takes no more than so many requests of a page
    // at once; each one carries whatever cookie the browser gives it.
    return `<!doctype html><title>Another program</title><script>
      window.flooded = 0;
      (async () => {
        while (window.flooded < ${FLOOD}) {
          const wave = [];
          for (let i = 0; i < 40; i++) {
            wave.push(fetch(${JSON.stringify(rig.base + '/tessalines/')}, { mode: 'no-cors', credentials: 'include' }).catch(() => {}));
          }
          await Promise.all(wave);
          window.flooded += wave.length;
        }
      })();
    </script>`;
  }
  if (path === '/framed') {
    return `<!doctype html><title>Another program</title>
      <iframe id="under" src="${rig.base}/auth/logout" style="opacity:0.01;width:600px;height:400px"></iframe>`;
  }
  return '<!doctype html><title>Another program</title><img src="/picture.png" alt="">';
}

// The person's browser: one context, which uses the one-time entry (once
// `entered`).
let context;
let entered = false;

before(async () => {
  ({ rig, browser } = await e2e.ready);
  context = await browser.newContext();
  const cookieName = `morvane_desktop_${new URL(rig.base).port}`;
  other = createServer((request, response) => {
    const path = new URL(request.url, 'http://other').pathname;
    seen.push({ path, cookie: request.headers.cookie ?? '' });
    // Its page and its pictures try to replace the window cookie; the
    // pages that flood and frame leave it, so that they meet the door as
    // the window cookie stands.
    const headers = { 'cache-control': 'no-store' };
    if (path !== '/flood' && path !== '/framed') headers['set-cookie'] = `${cookieName}=0000; Path=/`;
    if (path === '/picture.png' || path === '/favicon.ico') {
      response.writeHead(200, { ...headers, 'content-type': 'image/png' });
      response.end(PIXEL);
      return;
    }
    response.writeHead(200, { ...headers, 'content-type': 'text/html; charset=utf-8' });
    response.end(otherPage(path));
  });
  await new Promise((done) => other.listen(0, '127.0.0.1', done));
  otherBase = `http://127.0.0.1:${other.address().port}`;
});

after(async () => {
  await context?.close();
  other?.close();
});

test('the entry address names a host of its own under localhost, which no socket table shows', () => {
  const host = new URL(rig.base).hostname;
  assert.match(host, /^t[0-9a-f]{32}\.localhost$/);
  // What a socket table shows of the application is 127.0.0.1 and its port
  // (the address the other server below listens on too), never the name.
  const port = Number(new URL(rig.base).port).toString(16).toUpperCase().padStart(4, '0');
  const listening = readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .some((line) => line.trim().split(/\s+/)[1] === `0100007F:${port}` && line.trim().split(/\s+/)[3] === '0A');
  assert.ok(listening, 'the application does not listen on 127.0.0.1');
});

test('the window cookie is neither sent to nor replaced by another server of this computer', async () => {
  const page = await context.newPage();
  await page.goto(rig.entry);
  entered = true;
  assert.equal(new URL(page.url()).pathname, '/_desktop/sign-in');
  const [kept] = (await context.cookies(rig.base)).filter((c) => c.name.startsWith('morvane_desktop_'));
  assert.match(kept?.value ?? '', /^[0-9a-f]{64}$/);
  await page.goto(`${otherBase}/`);
  await eventually('the other page and its picture', WAIT_LIMIT, () => seen.some((s) => s.path === '/picture.png'));
  assert.deepEqual(
    seen.filter((s) => s.cookie.includes(kept.value)),
    [],
    'the other server was handed the window cookie',
  );
  const back = await page.goto(`${rig.base}/_desktop/sign-in`);
  assert.equal(back.status(), 200, 'the window cookie was replaced');
  assert.equal((await page.textContent('h1')).trim(), 'Sign in to Tessaline');
  await page.close();
});

// The person's signed-in page, signed in once.
let signedIn;
async function personsPage() {
  if (!signedIn) {
    signedIn = await context.newPage();
    await signIn(rig, signedIn, { entered });
    entered = true;
  }
  return signedIn;
}

test("another server's page spends none of the person's budget", async () => {
  const page = await personsPage();
  const other = await context.newPage();
  const started = Date.now();
  await other.goto(`${otherBase}/flood`);
  await eventually('the flood to end', WAIT_LIMIT, async () => (await other.evaluate(() => window.flooded)) >= FLOOD);
  console.log(`# ${FLOOD} requests of another server's page ended in ${Date.now() - started} ms`);
  const list = await page.goto(`${rig.base}/tessalines/`);
  assert.equal(list.status(), 200, "the flood spent the person's budget");
  assert.equal(new URL(page.url()).pathname, '/tessalines/');
  await other.close();
});

test("another server's page cannot frame the sign-out", async () => {
  const page = await personsPage();
  const other = await context.newPage();
  const framed = [];
  other.on('response', (r) => {
    if (r.url() === `${rig.base}/auth/logout`) framed.push(r.status());
  });
  await other.goto(`${otherBase}/framed`);
  await eventually('the frame to be asked for', WAIT_LIMIT, () => framed.length > 0);
  const frame = await (await other.waitForSelector('#under')).contentFrame();
  // A frame the browser refuses to draw holds an error page of its own;
  // one it drew would show the sign-out button under the person's click.
  const buttons = frame ? await frame.locator('button').count().catch(() => 0) : 0;
  assert.equal(buttons, 0, `the sign-out was drawn in another page's frame (answered ${framed})`);
  // Still signed in.
  await page.goto(`${rig.base}/tessalines/`);
  assert.equal(new URL(page.url()).pathname, '/tessalines/');
  await other.close();
});

// The most connections the application keeps open at once, and the flood
// beyond it: connections that each ask once, as any program of this
// computer may, and are refused at the door.
const CONNECTION_LIMIT = 10000;
const ASKERS = CONNECTION_LIMIT + 100;

// A process's soft limit of open files.
function openFileLimit(pid = 'self') {
  const line = readFileSync(`/proc/${pid}/limits`, 'utf8')
    .split('\n')
    .find((l) => l.startsWith('Max open files'));
  const soft = line?.split(/\s+/)[3];
  return soft === 'unlimited' ? Infinity : Number(soft);
}

// Raises a process's limit of open files to `wanted` where this user may
// (the hard limit allows it, or the run is root's); false when it may not.
function raiseOpenFiles(pid, wanted) {
  if (openFileLimit(pid) >= wanted) return true;
  const raised = spawnSync('prlimit', [`--pid=${pid}`, `--nofile=${wanted}:${wanted}`], { stdio: 'ignore' });
  return raised.status === 0 && openFileLimit(pid) >= wanted;
}

test("connections that each ask once and are refused leave the person's pages answered", async (t) => {
  // The flood holds its own sockets, and the application as many again.
  const wanted = ASKERS + 1000;
  if (!raiseOpenFiles(process.pid, wanted) || !raiseOpenFiles(rig.application.child.pid, wanted)) {
    t.skip(`open files limited to ${openFileLimit()}, fewer than a flood past the server's limit needs`);
    return;
  }
  await personsPage();
  const host = new URL(rig.base);
  let refused = 0;
  let stopped = false;
  const sockets = new Set();
  // Each asker sends one whole request as a client that does not know the
  // address would (answered 421) and, once its connection ends, asks again
  // five seconds later, so that the server would stay full of them.
  const ask = () => {
    if (stopped) return;
    const socket = connect({ host: '127.0.0.1', port: Number(host.port) });
    sockets.add(socket);
    socket.setNoDelay(true);
    socket.on('connect', () => socket.write('GET / HTTP/1.1\r\nHost: x\r\n\r\n'));
    socket.on('data', (bytes) => {
      if (bytes.toString('latin1').startsWith('HTTP/1.1 421')) refused++;
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      sockets.delete(socket);
      setTimeout(ask, 5000);
    });
  };
  for (let i = 0; i < ASKERS; i++) ask();
  try {
    await eventually('every asker refused once', WAIT_LIMIT, () => refused >= ASKERS);
    // The person's pages, loaded while the askers keep asking, on
    // connections the browser opens now (a context of its own with the
    // person's cookies: none of the connections opened before the flood).
    const fresh = await browser.newContext();
    await fresh.addCookies(await context.cookies(rig.base));
    const later = await fresh.newPage();
    const loads = 40;
    let answered = 0;
    for (let i = 0; i < loads; i++) {
      const answer = await later.goto(`${rig.base}/tessalines/`).catch(() => null);
      if (answer?.status() === 200) answered++;
    }
    await fresh.close();
    console.log(`# ${refused} refusals to ${ASKERS} askers; ${answered} of ${loads} of the person's loads answered`);
    assert.equal(answered, loads, "the askers shut the person's pages out");
  } finally {
    stopped = true;
    for (const socket of sockets) socket.destroy();
  }
});
