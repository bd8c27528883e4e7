// A machine that restarts under a running application, in the headless
// form against the stand-in world, driven by Chromium: the world is stopped
// and started again on the same ports, so the studio's daemon comes back
// without the pass the first world minted and answers it 401. The open
// chat's stream goes down with the daemon and comes back live without the
// application being restarted: the refused pass is replaced by one fresh
// mint (a WARN names the machine; or, when the application looked for the
// daemon while it was down, the machine is reached through the hosted door
// meanwhile), and a prompt sent from the message box then streams its
// reply.
//
//   node machine_restart.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { WAIT_LIMIT, failures, record } from '../browser/rig.mjs';
import { appAndBrowser, chatFromRail } from './app_rig.mjs';

const e2e = appAndBrowser('node machine_restart.test.mjs APP WORLD', { signedIn: true });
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
  await rig.restartWorld();
  assert.notEqual(rig.world, first);
  // What the page asks once it is live again. (An ask that met the refused
  // pass before it was replaced fails once: the machine refused it.)
  let live = false;
  const asked = [];
  page.on('request', (r) => live && asked.push(r));
  const since = record(page);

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

  // At most one fresh mint for the studio on the new world, each after a
  // refusal said once as a WARN naming the machine: never a loop. (When
  // the application looked for the daemon while the world was down, it
  // reaches the restarted machine through the organisation's hosted door
  // for that minute, with the viewer's own credential: then nothing is
  // refused and nothing minted.)
  const minted = mints(rig.world, studio);
  const warned = rig.application.out.log
    .split('\n')
    .filter((line) => /WARN/.test(line) && line.includes('a machine refused its machine pass') && line.includes(studio));
  assert.ok(minted <= 1, `${minted} mints on the new world\n${rig.world.out.log.split('\n').slice(-40).join('\n')}`);
  assert.equal(warned.length, minted, rig.logs());
});
