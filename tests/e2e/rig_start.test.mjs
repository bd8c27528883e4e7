// The application rig's start on a loaded machine: an application that
// takes longer to print its entry address than a fixed bound would allow
// is waited for (the one wait limit), and a start that fails ends the
// world and the application it started and leaves none of their folders.
// The slow start is held on a gate while the rig's clock (Date.now, which
// its waits read) is moved on, so no time passes on the system's clock.
//
//   node rig_start.test.mjs APP WORLD
import { mock, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  chmodSync,
  closeSync,
  constants,
  existsSync,
  mkdtempSync,
  openSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
  writeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WAIT_LIMIT, startApp } from './app_rig.mjs';

const [app, world] = process.argv.slice(2);
if (!app || !world) {
  console.error('usage: node rig_start.test.mjs APP WORLD');
  process.exit(2);
}

// A program that stands in front of the application (its path the first
// argument), written into `folder`.
function wrapper(folder, name, body) {
  const path = join(folder, name);
  writeFileSync(path, `#!/bin/sh\n${body}\n`);
  chmodSync(path, 0o755);
  return path;
}

// The processes this one started that still run (not yet reaped ones
// included).
function children() {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === process.pid) found.push(`${entry} ${readFileSync(`/proc/${entry}/cmdline`, 'utf8').replaceAll('\0', ' ')}`);
    } catch {
      // Gone while it was read.
    }
  }
  return found;
}

// Runs `body` with the temporary folder (TMPDIR, which the world inherits)
// set to a fresh one, and answers what was left in it.
async function inOwnTemp(body) {
  const folder = mkdtempSync(join(tmpdir(), 'rig-start-'));
  const was = process.env.TMPDIR;
  process.env.TMPDIR = folder;
  try {
    await body();
  } finally {
    if (was === undefined) delete process.env.TMPDIR;
    else process.env.TMPDIR = was;
  }
  const left = readdirSync(folder);
  rmSync(folder, { recursive: true, force: true });
  return left;
}

// Opens the gate the slow start waits on: true once the word is written,
// false while nothing reads the gate yet (or any more).
function opened(gate) {
  let fd;
  try {
    fd = openSync(gate, constants.O_WRONLY | constants.O_NONBLOCK);
  } catch (e) {
    if (e.code === 'ENXIO') return false;
    throw e;
  }
  try {
    writeSync(fd, 'go\n');
  } finally {
    closeSync(fd);
  }
  return true;
}

test('an application slower to start than the old fixed bound of 60 s is waited for', async () => {
  assert.ok(WAIT_LIMIT > 65_000, `the wait limit (${WAIT_LIMIT} ms) leaves room for the slow start`);
  const scripts = mkdtempSync(join(tmpdir(), 'rig-start-scripts-'));
  // The rig's clock: the system's, moved on by `ahead` ms.
  const systemNow = Date.now.bind(Date);
  let ahead = 0;
  const clock = mock.method(Date, 'now', () => systemNow() + ahead);
  try {
    // The application's start as a loaded machine gives it: held before it
    // runs at all until the gate is opened, while the rig's clock is moved
    // a minute and more.
    const gate = join(scripts, 'gate');
    const held = join(scripts, 'held');
    execFileSync('mkfifo', [gate]);
    const slow = wrapper(scripts, 'slow-start', `: > '${held}'\nread -r go < '${gate}'\nexec "$@"`);
    const left = await inOwnTemp(async () => {
      let failed;
      const starting = startApp(app, world, { wrap: slow }).catch((e) => {
        failed = e;
        throw e;
      });
      starting.catch(() => {});
      // Waits on `ready` alone (not on the rig's clock, whose reads are
      // counted below); fails at once when the start failed.
      const until = async (ready) => {
        while (!ready()) {
          if (failed) throw failed;
          await new Promise((done) => setTimeout(done, 20));
        }
      };
      await until(() => existsSync(held));
      ahead = 65_000;
      // The rig reads its clock past the old bound while the application
      // has printed nothing; only then does the application run.
      const reads = clock.mock.callCount();
      await until(() => clock.mock.callCount() > reads);
      await until(() => opened(gate));
      const rig = await starting;
      try {
        assert.ok(rig.entryAt - rig.appStartedAt >= 65_000, `the entry came after ${rig.entryAt - rig.appStartedAt} ms`);
        // The application serves: its one-time entry lets the window in.
        const answer = await fetch(rig.entry, { redirect: 'manual' });
        assert.ok(answer.status >= 300 && answer.status < 400, `the entry answered ${answer.status}`);
        assert.match(answer.headers.get('set-cookie') ?? '', /=/);
      } finally {
        await rig.stop();
      }
    });
    assert.deepEqual(left, []);
    assert.deepEqual(children(), []);
  } finally {
    clock.mock.restore();
    rmSync(scripts, { recursive: true, force: true });
  }
});

test('a start that fails stops what it started and leaves no folder behind', async () => {
  const scripts = mkdtempSync(join(tmpdir(), 'rig-start-scripts-'));
  try {
    const cases = [
      {
        what: 'the application ends before its entry address',
        app: wrapper(scripts, 'app-fails', 'echo "the application could not start" >&2\nexit 3'),
        world,
        error: /the entry address: the app ended \(status 3\) first[\s\S]*the application could not start/,
      },
      {
        what: 'the world ends before its settings',
        app,
        world: wrapper(scripts, 'world-fails', 'echo "the world could not start" >&2\nexit 4'),
        error: /the world writing its settings: the world ended \(status 4\) first[\s\S]*the world could not start/,
      },
    ];
    for (const c of cases) {
      const started = Date.now();
      const left = await inOwnTemp(async () => {
        await assert.rejects(startApp(c.app, c.world), c.error, c.what);
      });
      // A failure is told when it happens, not at the end of a wait.
      assert.ok(Date.now() - started < WAIT_LIMIT, `${c.what}: told after ${Date.now() - started} ms`);
      assert.deepEqual(left, [], `${c.what}: left in the temporary folder`);
      assert.deepEqual(children(), [], `${c.what}: still running`);
    }
  } finally {
    rmSync(scripts, { recursive: true, force: true });
  }
});
