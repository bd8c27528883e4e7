// The application's headless form against the stand-in world, for the
// Chromium flows and the memory figures: starts the world (on the system's
// time, so that its passes and heartbeats hold for this computer's clock)
// and the application with the world's settings, reads the entry address
// the application prints, and signs a page in with the device code.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import dns from 'node:dns';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WAIT_LIMIT, eventually, launchPageBrowser } from '../browser/rig.mjs';

export { WAIT_LIMIT, eventually };

// The headless form's one-time address: under a name of its own below
// "localhost", or on a loopback address of its own where told
// (TESSALINE_HEADLESS_HOST=address).
export const ENTRY =
  /^(http:\/\/(?:t[0-9a-f]{32}\.localhost|127\.\d+\.\d+\.\d+):\d+\/_desktop\/enter\?k=[0-9a-f]+)$/m;

// Browsers resolve every name under "localhost" to loopback themselves; the
// system's resolver here does not, so this process's own requests (fetch,
// http, the browser driver's own requests) are told the same.
const systemLookup = dns.lookup;
dns.lookup = (host, options, callback) => {
  if (typeof options === 'function') [callback, options] = [options, {}];
  if (typeof host === 'string' && /\.localhost$/i.test(host)) {
    const all = typeof options === 'object' && options?.all;
    return process.nextTick(() =>
      all ? callback(null, [{ address: '127.0.0.1', family: 4 }]) : callback(null, '127.0.0.1', 4),
    );
  }
  return systemLookup(host, options, callback);
};
const systemLookupAsync = dns.promises.lookup;
dns.promises.lookup = async (host, options = {}) => {
  if (typeof host === 'string' && /\.localhost$/i.test(host)) {
    const loopback = { address: '127.0.0.1', family: 4 };
    return typeof options === 'object' && options?.all ? [loopback] : loopback;
  }
  return systemLookupAsync(host, options);
};

function start(executable, args, env, name) {
  const child = spawn(executable, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = { text: '', log: '' };
  child.stdout.on('data', (chunk) => (out.text += chunk));
  child.stderr.on('data', (chunk) => (out.log += chunk));
  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
  return { name, child, out, exited };
}

// The folders the world made for itself and removes when it stops: its
// proof folder's and its feed authority's, as its settings name them.
export function worldFolders(settings) {
  return [settings.TESSALINE_LOCAL_PROOF_DIR, settings.TESSALINE_UPDATE_CA]
    .filter((path) => path && /\/tessaline-(world|feed)-[^/]+\//.test(path))
    .map((path) => /^(.*\/tessaline-(world|feed)-[^/]+)\//.exec(path)[1]);
}

// Reads a settings file the world wrote ("export NAME=value" lines).
function readSettings(file) {
  const settings = {};
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const m = /^export ([A-Z_]+)=(.*)$/.exec(line);
    if (m) settings[m[1]] = m[2];
  }
  return settings;
}

const running = (c) => c.child.exitCode === null && c.child.signalCode === null;

// How a process ended, for a failure's message.
const ending = (c) => (c.child.signalCode ? `signal ${c.child.signalCode}` : `status ${c.child.exitCode}`);

// Ends a process: SIGTERM, then SIGKILL should it outlast the wait limit.
// Resolves with how it ended.
async function end(c) {
  if (running(c)) c.child.kill('SIGTERM');
  let timer;
  const killed = new Promise((done) => {
    timer = setTimeout(() => {
      if (running(c)) c.child.kill('SIGKILL');
      done();
    }, WAIT_LIMIT);
    timer.unref();
  });
  await Promise.race([c.exited, killed]);
  clearTimeout(timer);
  return c.exited;
}

// Waits for `check` as `eventually` does, but fails at once, with the
// process's last log lines, when one of `watched` has ended meanwhile: a
// start that cannot come is not waited for.
function whileRunning(what, watched, check) {
  return eventually(what, WAIT_LIMIT, async () => {
    const value = await check();
    if (value) return value;
    const gone = watched.find((c) => !running(c));
    if (gone) {
      const tail = gone.out.log.split('\n').slice(-20).join('\n');
      throw new Error(`${what}: the ${gone.name} ended (${ending(gone)}) first\n--- ${gone.name}\n${tail}`);
    }
    return value;
  });
}

// The organisation of the world's sample data: its first member is the one
// a kept sign-in names.
const ORGANISATION = join(dirname(fileURLToPath(import.meta.url)), '../world/data/organisation.json');

// Runs a program to its end; resolves with its status and what it wrote.
function runToEnd(executable, args, env, input = '') {
  return new Promise((done) => {
    const child = spawn(executable, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let text = '';
    child.stdout.on('data', (chunk) => (text += chunk));
    child.stderr.on('data', (chunk) => (text += chunk));
    child.once('error', (e) => done({ code: -1, text: String(e) }));
    child.once('exit', (code) => done({ code, text }));
    // A program may close its input before the write is done (the keyring's
    // daemon reads its password, then leaves its starter to end): the write
    // then fails with EPIPE, which with no listener ends the whole test
    // file. What the program did is told by its status and output.
    child.stdin.on('error', () => {});
    child.stdin.end(input);
  });
}

// What a start with the sign-in kept needs: a D-Bus daemon, the keyring
// daemon, and the program that keeps a sign-in as the application does
// (TESSALINE_E2E_KEYCHAIN_SEED, which CTest sets). Without one of them the
// rig signs in with the device code instead.
function keptSignInTools() {
  const seed = process.env.TESSALINE_E2E_KEYCHAIN_SEED;
  if (!seed || !existsSync(seed)) return undefined;
  const onPath = (name) =>
    (process.env.PATH ?? '').split(':').some((folder) => folder && existsSync(join(folder, name)));
  if (!onPath('dbus-daemon') || !onPath('gnome-keyring-daemon')) return undefined;
  return { seed };
}

// Starts the world and the application; resolves once the entry address is
// printed. `stop()` ends both (each once) and removes the work folder. A
// start that fails ends what it started and removes its folders before it
// rejects. `options.wrap` names a program the application is started
// through (its path the first argument), as a harness would;
// `options.worldArgs` are further options of the world (each of its starts).
// With `options.kept`, the application starts with the sign-in of the
// organisation's first member kept from an earlier run, as the system's
// secret store keeps it between starts (a private D-Bus session and keyring
// of the rig's own): its entry leads to the signed-in mount at once
// (`enterSignedIn`). `rig.kept` says whether it did.
export async function startApp(app, world, options = {}) {
  const worldArgs = options.worldArgs ?? [];
  const work = mkdtempSync(join(tmpdir(), 'tessaline-app-'));
  const children = [];
  // Folders the rig made for a world it started again (the world removes
  // only those it made itself).
  const given = [];
  const rig = {
    settings: {},
    kept: false,
    entry: '',
    base: '',
    application: undefined,
    world: undefined,
    // When the application was started and when its entry address was read
    // (milliseconds since the epoch).
    appStartedAt: 0,
    entryAt: 0,
    children,
    async control(path, body) {
      const answer = await fetch(`${rig.settings.TESSALINE_WORLD_CONTROL}${path}`, {
        method: body === undefined ? 'GET' : 'POST',
        headers: { authorization: `Bearer ${rig.settings.TESSALINE_WORLD_CONTROL_TOKEN}` },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      assert.equal(answer.status, 200, `${path}: ${await answer.clone().text()}`);
      return answer.json();
    },
    // The last lines each process wrote to its log.
    logs(lines = 40) {
      return children.map((c) => `--- ${c.name}\n${c.out.log.split('\n').slice(-lines).join('\n')}`).join('\n');
    },
    // Stops the world and starts it again on the same ports and proof
    // folder, as a computer that restarted its daemons: the machines come
    // back with their sample data and none of the passes the first world
    // minted. The application runs on. Fails as `stop` does when the world
    // did not end cleanly; resolves once the new world wrote its settings.
    async restartWorld() {
      const before = rig.world;
      const problems = await worldEnded(before);
      if (problems.length) throw new Error(`${problems.join('; ')}\n${rig.logs()}`);
      const proof = rig.settings.TESSALINE_LOCAL_PROOF_DIR;
      const proofParent = /^(.*\/tessaline-world-[^/]+)\//.exec(proof)?.[1];
      if (proofParent && !existsSync(proofParent)) {
        mkdirSync(proofParent, { mode: 0o700 });
        given.push(proofParent);
      }
      const port = (address) => new URL(address).port;
      const args = [
        '--platform-port', port(rig.settings.AUTH_URL),
        '--daemon-ports', rig.settings.TESSALINE_LOCAL_PORTS,
        '--control-port', port(rig.settings.TESSALINE_WORLD_CONTROL),
        '--proof-dir', proof,
      ];
      const settings = await startWorld(args, `world-${children.filter((c) => c.name.startsWith('world')).length + 1}`);
      // The application keeps the first world's update feed settings; the
      // rest of them are the same addresses.
      Object.assign(rig.settings, settings);
      return settings;
    },
    // Ends both; fails when the world did not end with 0 (its stop hung,
    // or it crashed) or left one of its folders behind.
    async stop() {
      const problems = [];
      // The session bus last: the application may use its keyring to its end.
      for (const c of children) {
        if (c.name.startsWith('world')) problems.push(...(await worldEnded(c)));
        else if (c.name !== 'bus') await end(c);
      }
      for (const c of children) if (c.name === 'bus') await end(c);
      for (const folder of given) rmSync(folder, { recursive: true, force: true });
      rmSync(work, { recursive: true, force: true });
      if (problems.length) {
        const world = rig.world;
        const tail = world ? world.out.log.split('\n').slice(-40).join('\n') : '';
        throw new Error(`${problems.join('; ')}\n--- world\n${tail}`);
      }
    },
  };
  // What is wrong with how a world ended (it is ended here if it still
  // runs): a status but 0, a folder of its own left behind.
  const worldEnded = async (c) => {
    if (c.checked) return [];
    c.checked = true;
    const { code, signal } = await end(c);
    const problems = [];
    if (code !== 0) problems.push(`the ${c.name} ended with ${signal ?? `status ${code}`}`);
    for (const folder of worldFolders(c.settings ?? {})) {
      if (!given.includes(folder) && existsSync(folder)) problems.push(`the ${c.name} left ${folder} behind`);
    }
    return problems;
  };
  const startWorld = async (args, name) => {
    const envFile = join(work, `${name}.env`);
    const started = start(
      world,
      ['--system-time', '--settings-file', envFile, ...worldArgs, ...args],
      { ...process.env },
      name,
    );
    children.push(started);
    rig.world = started;
    await whileRunning('the world writing its settings', [started], () => existsSync(envFile));
    started.settings = readSettings(envFile);
    return started.settings;
  };
  // The private session bus and its keyring, holding the kept sign-in; the
  // keyring's daemon ends with the bus.
  const keepSignIn = async (tools) => {
    const home = join(work, 'home');
    const own = {
      PATH: process.env.PATH,
      HOME: home,
      XDG_RUNTIME_DIR: join(work, 'run'),
      XDG_DATA_HOME: join(home, '.local/share'),
    };
    mkdirSync(own.XDG_RUNTIME_DIR, { mode: 0o700 });
    mkdirSync(join(own.XDG_DATA_HOME, 'keyrings'), { recursive: true, mode: 0o700 });
    writeFileSync(join(own.XDG_DATA_HOME, 'keyrings/default'), 'login');
    const bus = start('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], own, 'bus');
    children.push(bus);
    const address = await whileRunning('the session bus', [bus], () => /^(unix:\S+)\n/.exec(bus.out.text)?.[1]);
    own.DBUS_SESSION_BUS_ADDRESS = address;
    const unlocked = await runToEnd('gnome-keyring-daemon', ['--unlock', '--components=secrets'], own, 'test-only');
    assert.equal(unlocked.code, 0, `the keyring did not start: ${unlocked.text}`);
    const organisation = JSON.parse(readFileSync(ORGANISATION, 'utf8'));
    const member = organisation.members[0];
    const seeded = await runToEnd(
      tools.seed,
      [member.token, member.member_id, organisation.org_id, organisation.slug, member.name, member.email],
      own,
    );
    assert.equal(seeded.code, 0, `the sign-in could not be kept in the keyring: ${seeded.text}`);
    return own;
  };
  try {
    rig.settings = { ...(await startWorld([], 'world')) };
    const tools = options.kept ? keptSignInTools() : undefined;
    const session = tools
      ? await keepSignIn(tools)
      : {
          PATH: process.env.PATH,
          HOME: join(work, 'home'),
          // No Secret Service here: the sign-in is kept for the run only.
          DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
        };
    rig.kept = !!tools;
    rig.appStartedAt = Date.now();
    const [executable, args] = options.wrap ? [options.wrap, [app]] : [app, []];
    rig.application = start(
      executable,
      args,
      {
        ...session,
        NO_COLOR: '1',
        TESSALINE_HEADLESS: '1',
        ...rig.settings,
      },
      'app',
    );
    children.push(rig.application);
    rig.entry = await whileRunning('the entry address', [rig.application, rig.world], () => {
      const m = ENTRY.exec(rig.application.out.text);
      return m && m[1];
    });
    rig.entryAt = Date.now();
    rig.base = new URL(rig.entry).origin;
    return rig;
  } catch (e) {
    // Nothing of a start that failed is left running or on disk.
    await Promise.all(children.map((c) => end(c)));
    for (const c of children) {
      for (const folder of worldFolders(c.settings ?? {})) rmSync(folder, { recursive: true, force: true });
    }
    for (const folder of given) rmSync(folder, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
    throw e;
  }
}

// Enters with the one-time address and signs in with the device code: the
// page shows the code, the world's platform approves it for the
// organisation's first member, and the waiting page goes on to the
// signed-in mount by itself. Answers the code. A page whose context has
// used the one-time entry already (`{ entered: true }`) starts from the
// sign-in page.
export async function signIn(rig, page, { entered = false } = {}) {
  await page.goto(entered ? `${rig.base}/_desktop/sign-in` : rig.entry);
  assert.equal(new URL(page.url()).pathname, '/_desktop/sign-in');
  assert.equal((await page.textContent('h1')).trim(), 'Sign in to Tessaline');
  await page.fill('#org', 'northwind');
  await page.click('form[action="/_desktop/sign-in"] button[type=submit]');
  const code = (await (await page.waitForSelector('pre.st-cmd code')).textContent()).trim();
  assert.match(code, /^WRLD-\d{4}$/);
  assert.deepEqual(await rig.control('/device/approve', { user_code: code }), { approved: code });
  await page.waitForURL(`${rig.base}/tessalines/`, { timeout: WAIT_LIMIT });
  return code;
}

// Enters with the one-time address an application started with its
// sign-in kept (`startApp`'s `kept`): the entry leads to the signed-in
// mount without a sign-in page. An application without one signs in with
// the device code (`signIn`).
export async function enterSignedIn(rig, page) {
  if (!rig.kept) return signIn(rig, page);
  await page.goto(rig.entry);
  await page.waitForURL(`${rig.base}/tessalines/`, { timeout: WAIT_LIMIT });
  return undefined;
}

export const chatPath = (id, channel) => `/tessalines/${id}/sessions/${channel}/chat`;

// The resident memory of a process in KiB.
export function residentKib(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

// The application against the world and one browser, started before a test
// file's tests and stopped after them (the world's and the application's
// last log lines are printed when a test failed). The file's first two
// arguments are the application and the world. With `{ signedIn: true }` a
// context and a page are opened and signed in as well. The returned
// object's `ready` resolves with `{ rig, browser, context, page }` once they
// are: a file's own hooks await it (hooks of two modules may not run in
// the order they were written). With `{ kept: true }` the application
// starts with its sign-in kept (`startApp`) and the page enters signed in.
// `browserArgs` are further Chromium flags, `worldArgs` further options of
// the world.
export function appAndBrowser(usage, { signedIn = false, kept = false, browserArgs = [], worldArgs = [] } = {}) {
  const [app, world] = process.argv.slice(2);
  if (!app || !world) {
    console.error(`usage: ${usage}`);
    process.exit(2);
  }
  const held = {};
  let started;
  const ready = new Promise((resolveReady, rejectReady) => (started = { resolveReady, rejectReady }));
  // A start that fails is reported by the hook that awaits it.
  ready.catch(() => {});
  before(async () => {
    try {
      // The browser starts while the world and the application do; each
      // one that started is kept for the after hook to stop, even when the
      // other failed.
      const [rig, browser] = await Promise.allSettled([
        startApp(app, world, { worldArgs, kept }),
        launchPageBrowser(browserArgs),
      ]);
      if (rig.status === 'fulfilled') held.rig = rig.value;
      if (browser.status === 'fulfilled') held.browser = browser.value;
      if (rig.status === 'rejected') throw rig.reason;
      if (browser.status === 'rejected') throw browser.reason;
      if (signedIn) {
        held.context = await held.browser.newContext();
        held.page = await held.context.newPage();
        await (kept ? enterSignedIn : signIn)(held.rig, held.page);
      }
      started.resolveReady(held);
    } catch (e) {
      started.rejectReady(e);
      throw e;
    }
  });
  after(async () => {
    await held.context?.close();
    await held.browser?.close();
    if (process.exitCode) console.error(held.rig?.logs());
    await held.rig?.stop();
  });
  return { ready };
}

// Clicks the chat's row in the rail (its group opened first when folded)
// and waits until the pane shows that chat with its stream live. Only
// values come back from the page: a handle on one of its nodes would keep
// that node alive for the test's sake.
export async function chatFromRail(page, id, channel) {
  const row = page.locator(`a.rail-row:has(.rail-row__name:text-is("${channel}"))`).first();
  if (!(await row.isVisible())) {
    await page.locator(`details.rail-group:has(a.rail-row .rail-row__name:text-is("${channel}")) > summary`).first().click();
  }
  await row.click();
  await page.waitForURL((url) => url.pathname === `/tessalines/${id}/sessions/${channel}/chat`, { timeout: WAIT_LIMIT });
  await page.waitForFunction(
    (name) => {
      const root = document.querySelector('#sse-root[data-sse-state="live"]');
      const list = document.getElementById('chat-turns');
      return !!root && root.getAttribute('data-channel') === name && !!list && list.getClientRects().length > 0;
    },
    channel,
    { timeout: WAIT_LIMIT },
  );
}
