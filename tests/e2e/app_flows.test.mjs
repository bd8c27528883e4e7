// The application's headless form against the stand-in world, driven by
// Chromium as a person would drive the window: enter with the one-time
// address, sign in with the device code (approved on the world's platform),
// open a session's chat view on each machine, see which machines are
// reachable once one machine's daemon goes away, and sign out with the
// sign-out page's form (its GET changes nothing). A quit request then ends
// the application with 0.
//
//   node app_flows.test.mjs APP WORLD
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, record } from '../browser/rig.mjs';

const [app, world] = process.argv.slice(2);
if (!app || !world) {
  console.error('usage: node app_flows.test.mjs APP WORLD');
  process.exit(2);
}

// One session of each of the world's machines (tests/world/data).
const CHATS = [
  { machine: 'studio', channel: 'fix-login-redirect', said: 'The login page sends people back to /home' },
  { machine: 'laptop', channel: 'api-client', said: null },
];

const work = mkdtempSync(join(tmpdir(), 'tessaline-flows-'));
const children = [];
let settings = {};
let entry = '';
let base = '';
let browser;

// Polls `check` every 100 ms until it gives a value, or fails after `limit` ms.
async function eventually(what, limit, check) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${limit} ms`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

function start(executable, args, env, name) {
  const child = spawn(executable, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = { text: '', log: '' };
  child.stdout.on('data', (chunk) => (out.text += chunk));
  child.stderr.on('data', (chunk) => (out.log += chunk));
  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
  const entry = { name, child, out, exited };
  children.push(entry);
  return entry;
}

async function control(path, body) {
  const answer = await fetch(`${settings.TESSALINE_WORLD_CONTROL}${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { authorization: `Bearer ${settings.TESSALINE_WORLD_CONTROL_TOKEN}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(answer.status, 200, `${path}: ${await answer.clone().text()}`);
  return answer.json();
}

let application;

before(async () => {
  const envFile = join(work, 'world.env');
  start(world, ['--system-time', '--settings-file', envFile], { ...process.env }, 'world');
  await eventually('the world writing its settings', 30000, () => existsSync(envFile));
  for (const line of readFileSync(envFile, 'utf8').split('\n')) {
    const m = /^export ([A-Z_]+)=(.*)$/.exec(line);
    if (m) settings[m[1]] = m[2];
  }
  const home = join(work, 'home');
  application = start(
    app,
    [],
    {
      PATH: process.env.PATH,
      HOME: home,
      NO_COLOR: '1',
      TESSALINE_HEADLESS: '1',
      // No Secret Service here: the sign-in is kept for the run only.
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
      ...settings,
    },
    'app',
  );
  entry = await eventually('the entry address', 60000, () => {
    const m = /^(http:\/\/127\.0\.0\.1:\d+\/_desktop\/enter\?k=[0-9a-f]+)$/m.exec(application.out.text);
    return m && m[1];
  });
  base = new URL(entry).origin;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const c of children) {
    if (c.child.exitCode === null && c.child.signalCode === null) c.child.kill('SIGTERM');
    await c.exited;
  }
  if (process.exitCode) {
    for (const c of children) console.error(`--- ${c.name}\n${c.out.log.split('\n').slice(-40).join('\n')}`);
  }
  rmSync(work, { recursive: true, force: true });
});

const chatPath = (id, channel) => `/tessalines/${id}/sessions/${channel}/chat`;

test('sign in with the device code, open chat views, see which machines are reachable, sign out', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const log = record(page);

  // Signed out, the window's entry leads to the sign-in form.
  await page.goto(entry);
  assert.equal(new URL(page.url()).pathname, '/_desktop/sign-in');
  assert.equal((await page.textContent('h1')).trim(), 'Sign in to Tessaline');

  // The device code: the page shows the code, the world's platform approves
  // it for the organisation's first member, and the waiting page goes on to
  // the signed-in mount by itself.
  await page.fill('#org', 'northwind');
  await page.click('form[action="/_desktop/sign-in"] button[type=submit]');
  const code = (await (await page.waitForSelector('pre.st-cmd code')).textContent()).trim();
  assert.match(code, /^WRLD-\d{4}$/);
  assert.deepEqual(await control('/device/approve', { user_code: code }), { approved: code });
  await page.waitForURL(`${base}/tessalines/`, { timeout: 30000 });

  // Each machine's session opens its chat view, reached on this computer.
  const machines = (await control('/world')).machines;
  const id = (name) => machines.find((m) => m.name === name).id;
  for (const chat of CHATS) {
    const answer = await page.goto(`${base}${chatPath(id(chat.machine), chat.channel)}`);
    assert.equal(answer.status(), 200, chat.machine);
    assert.equal(await page.title(), `${chat.channel} · ${chat.machine} · chat · Tessaline`);
    if (chat.said) assert.match(await page.innerText('body'), new RegExp(chat.said));
  }
  assert.deepEqual(log.errors, []);

  // The laptop's daemon goes away: its chat view says it is not reachable and
  // lists the member's machines, while the studio's chat still opens.
  await control('/machines/laptop/fault', { fault: 'gone' });
  const away = await page.goto(`${base}${chatPath(id('laptop'), 'api-client')}`);
  assert.equal(away.status(), 503);
  assert.equal(await page.title(), 'laptop · Sessions · Tessaline');
  const text = await page.innerText('body');
  assert.match(text, /laptop\s+·\s+not reachable/);
  assert.match(text, /Your laptop isn’t reachable right now\./);
  // The page's machine entries: every machine of the member, each opening its
  // sessions.
  const entries = await page.$$eval('a.st-item:has(.st-item-name)', (links) =>
    links.map((a) => ({ name: a.querySelector('.st-item-name').textContent, href: a.getAttribute('href') })),
  );
  assert.deepEqual(
    entries.sort((a, b) => a.name.localeCompare(b.name)),
    ['laptop', 'studio'].map((name) => ({ name, href: `/tessalines/${id(name)}/sessions` })),
  );
  const still = await page.goto(`${base}${chatPath(id('studio'), 'fix-login-redirect')}`);
  assert.equal(still.status(), 200);

  // The sign-out page's GET only asks; its form's POST signs out.
  await page.goto(`${base}/auth/logout`);
  assert.equal((await page.textContent('h1')).trim(), 'Sign out of Tessaline');
  const asked = await page.request.get(`${base}${chatPath(id('studio'), 'fix-login-redirect')}`, { maxRedirects: 0 });
  assert.equal(asked.status(), 200, 'a GET of the sign-out page signed out');
  await page.click('form[action="/auth/logout"] button');
  await page.waitForURL(`${base}/_desktop/sign-in`);
  await page.waitForSelector('#org');
  await page.goto(`${base}${chatPath(id('studio'), 'fix-login-redirect')}`);
  assert.equal(new URL(page.url()).pathname, '/_desktop/sign-in');
  assert.deepEqual(log.errors, []);
  await context.close();

  // A quit request ends the application with 0.
  application.child.kill('SIGTERM');
  const ended = await application.exited;
  assert.deepEqual(ended, { code: 0, signal: null });
});
