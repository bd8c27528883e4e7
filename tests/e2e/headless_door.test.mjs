// The headless form's door against another program's server on this
// computer, in Chromium, as the person's own browser meets them: the other
// server listens on 127.0.0.1 and answers its page and pictures with a
// cookie of the window cookie's name. The window cookie is never sent to that server and
// never replaced by its cookie; a page of that server can neither spend the
// person's budget with a flood of requests nor frame the sign-out.
//
//   node headless_door.test.mjs APP WORLD
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { appAndBrowser, eventually, signIn, WAIT_LIMIT } from './app_rig.mjs';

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

test('the entry address names a loopback host of its own, not 127.0.0.1', () => {
  const host = new URL(rig.base).hostname;
  assert.match(host, /^127\.\d+\.\d+\.\d+$/);
  assert.notEqual(host, '127.0.0.1');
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
