// A machine that restarts under a running application, in the headless
// form against the stand-in world, driven by Chromium: the world is stopped
// and started again on the same ports, so the studio's daemon comes back
// with a new proof file and without the pass the first world minted, which
// it would answer 401. The open chat's stream goes down with the daemon and
// comes back live without the application being restarted: the daemon is
// met again on this computer as soon as it proves itself, its pass replaced
// by one fresh mint (an INFO line says the daemon started again, or a WARN
// that it refused the pass; meanwhile the machine may be reached through
// the hosted door), and a prompt sent from the message box then streams its
// reply. While the machine is down its reads say it is offline, never that
// it cannot be opened from the app.
//
//   node machine_restart.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { WAIT_LIMIT, failures, record } from '../browser/rig.mjs';
import { appAndBrowser, chatFromRail } from './app_rig.mjs';

// Only the reply's end is looked at (below): the machines write a reply's
// pieces 25 ms apart rather than 150, in both worlds.
const e2e = appAndBrowser('node machine_restart.test.mjs APP WORLD', {
  signedIn: true,
  kept: true,
  worldArgs: ['--reply-step-ms', '25'],
});
let rig;
let page;
let studio;
before(async () => {
  ({ rig, page } = await e2e.ready);
  await page.setViewportSize({ width: 1280, height: 900 });
  studio = (await rig.control('/world')).machines.find((m) => m.name === 'studio').id;
});

async function shot(name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `machine-restart-${name}.png`), animations: 'disabled' });
}

// The machine pass mints a world's log shows for a machine.
const mints = (world, id) =>
  world.out.log.split('\n').filter((line) => line.includes(`/v1/tessaline-instances/${id}/access-token`)).length;

test('the open chat is live again after its machine restarted, without restarting the application', async () => {
  // From the machine list to the studio and its docs-sweep chat, in place.
  await page.locator('a.st-row:has-text("studio")').first().click();
  await page.waitForURL((url) => url.searchParams.get('machine') === studio, { timeout: WAIT_LIMIT });
  await page.locator('a.st-open').first().click();
  await page.waitForURL((url) => url.pathname === `/tessalines/${studio}/`, { timeout: WAIT_LIMIT });
  await chatFromRail(page, studio, 'docs-sweep');
  // Every state the chat's stream goes through from here on.
  await page.evaluate(() => {
    const root = document.getElementById('sse-root');
    window.streamStates = [root.getAttribute('data-sse-state')];
    new MutationObserver(() => window.streamStates.push(root.getAttribute('data-sse-state'))).observe(root, {
      attributes: true,
      attributeFilter: ['data-sse-state'],
    });
  });

  const first = rig.world;
  const since = record(page);
  await rig.restartWorld();
  assert.notEqual(rig.world, first);
  // What the page asks once it is live again. (An ask that met the refused
  // pass before it was replaced fails once: the machine refused it.)
  let live = false;
  const asked = [];
  page.on('request', (r) => live && asked.push(r));

  // The stream went down with the machine and is live again on the new one.
  await page.waitForFunction(
    () => {
      const states = window.streamStates;
      const down = states.findIndex((s) => s !== 'live');
      return down >= 0 && states.at(-1) === 'live' && states.slice(down).includes('live');
    },
    null,
    { timeout: WAIT_LIMIT },
  );
  live = true;
  await shot('live-again');

  // A prompt sent now reaches the restarted machine and its reply streams in.
  // Only its end is looked at: the new world writes it a step of the
  // machine's apart (25 ms, above) rather than its own slow step.
  await rig.control('/machines/studio/replies/pace', { seeded: false });
  await page.fill('#composer-input', 'Please walk me through the tests you changed');
  const answered = page.waitForResponse(
    (r) => r.request().method() === 'POST' && new URL(r.url()).pathname.endsWith('/sessions/docs-sweep/_prompt'),
  );
  await page.click('.xkr-composer__send');
  assert.equal((await answered).status(), 204);
  await page.waitForFunction(
    () => (document.getElementById('chat-turns')?.textContent ?? '').includes('Everything passes now.'),
    null,
    { timeout: WAIT_LIMIT },
  );
  await shot('replied');
  // Nothing the page asked since it was live again failed, and no script
  // failed since the restart.
  const lasting = (r) => /\/(stream|_watch)$/.test(new URL(r.url()).pathname);
  const failed = [];
  for (const r of asked.filter((r) => !lasting(r))) {
    const answer = await r.response();
    if (!answer || answer.status() >= 400) failed.push(`${answer?.status() ?? r.failure()?.errorText} ${r.url()}`);
  }
  assert.deepEqual(failed, []);
  assert.deepEqual(failures(since).errors, []);

  // From the restart on, no read said the machine cannot be opened from
  // the app: down, it is offline.
  const unreachable = since.responses.filter((r) => r.status === 501);
  assert.deepEqual(unreachable, []);

  // At most one fresh mint for the studio on the new world, each told in
  // the log naming the machine: the daemon seen to start again (its proof
  // file new), or a refusal of the pass. Never a loop. (Until the daemon
  // proves itself the application may reach the machine through the
  // organisation's hosted door, with the viewer's own credential: nothing
  // is minted for that.)
  const minted = mints(rig.world, studio);
  const told = rig.application.out.log
    .split('\n')
    .filter(
      (line) =>
        line.includes(studio) &&
        ((/WARN/.test(line) && line.includes('a machine refused its machine pass')) ||
          (/INFO/.test(line) && line.includes('started again (its proof file is new)'))),
    );
  assert.ok(minted <= 1, `${minted} mints on the new world\n${rig.world.out.log.split('\n').slice(-40).join('\n')}`);
  assert.ok(told.length >= minted, rig.logs());
});
