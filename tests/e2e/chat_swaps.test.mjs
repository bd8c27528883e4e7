// Many chats opened one after another in one page, as a person moves
// between them: the studio from the machine list, then the sessions rail's
// rows clicked in turn, each swapping the chat pane in place. What a chat
// swapped out opened must go with it: after two rounds through the chats
// and again after four, the page holds one open session stream (for the
// chat on screen), no turn list that is no longer in the document, the
// same number of MutationObservers and ResizeObservers, and no more nodes
// than one chat's pane adds; and once it moves on to a page that is no
// chat, no session stream and no turn list at all. The counts are read
// through the browser's debugging protocol after a full collection, never
// from timings.
//
//   node chat_swaps.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { CLEAN, failures, record } from '../browser/rig.mjs';
import { appAndBrowser, chatFromRail, eventually, WAIT_LIMIT } from './app_rig.mjs';

const e2e = appAndBrowser('node chat_swaps.test.mjs APP WORLD', { signedIn: true, kept: true });
let rig;
let page;
let machines;
before(async () => {
  ({ rig, page } = await e2e.ready);
  machines = (await rig.control('/world')).machines;
});

// Studio chats that rest awake, each with its own stream.
const CHATS = ['docs-sweep', 'release-notes', 'search-index', 'search-schema', 'warm-up', 'local-runner', 'port-to-rust'];

// What went wrong on the page, less the browser's own ask for an icon the
// application does not serve.
function problems(log) {
  const found = failures(log);
  const icon = (url) => (url ?? '').endsWith('/favicon.ico');
  return { ...found, responses: found.responses.filter((r) => !icon(r.url)), console: found.console.filter((m) => !icon(m.url)) };
}

// What the page's live objects hold: its open session streams, the turn
// lists no longer in the document, and its MutationObservers and
// ResizeObservers. One look over every object the heap holds (each look
// walks the whole heap, so the four are told apart in one); the objects are
// let go again at once so that the count itself holds nothing.
async function liveObjects(cdp) {
  const group = 'chat-swaps';
  try {
    const { result } = await cdp.send('Runtime.evaluate', { expression: 'Object.prototype', objectGroup: group });
    const { objects } = await cdp.send('Runtime.queryObjects', { prototypeObjectId: result.objectId, objectGroup: group });
    const answer = await cdp.send('Runtime.callFunctionOn', {
      objectId: objects.objectId,
      functionDeclaration: `function () {
        var out = { streams: [], lostLists: 0, mutationObservers: 0, resizeObservers: 0 };
        for (var i = 0; i < this.length; i++) {
          var o = this[i];
          // A prototype (HTMLDivElement.prototype, say) is an instance of
          // the class above it, and its getters throw: it is none of these.
          try {
            if (o instanceof WebSocket) {
              if (o.readyState < 2 && /\\/events\\/stream$/.test(new URL(o.url).pathname)) out.streams.push(new URL(o.url).pathname);
            } else if (o instanceof HTMLElement) {
              if (o.id === 'chat-turns' && !o.isConnected) out.lostLists++;
            } else if (o instanceof MutationObserver) {
              out.mutationObservers++;
            } else if (o instanceof ResizeObserver) {
              out.resizeObservers++;
            }
          } catch (notAnInstance) {}
        }
        return out;
      }`,
      returnByValue: true,
      objectGroup: group,
    });
    return answer.result.value;
  } finally {
    await cdp.send('Runtime.releaseObjectGroup', { objectGroup: group });
  }
}

// What the page holds once everything unreachable is collected.
async function held(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  const { nodes } = await cdp.send('Memory.getDOMCounters');
  const { streams, lostLists, mutationObservers, resizeObservers } = await liveObjects(cdp);
  const pane = await page.evaluate(() => {
    const walker = document.createTreeWalker(document.getElementById('detail'));
    let n = 1;
    while (walker.nextNode()) n++;
    return n;
  });
  return { nodes, streams, lostLists, mutationObservers, resizeObservers, pane };
}

test('chats swapped out of the pane leave no stream, observer or node behind', async () => {
  const log = record(page);
  const id = machines.find((m) => m.name === 'studio').id;
  await page.locator('a.st-row:has-text("studio")').first().click();
  await page.waitForURL((url) => url.searchParams.get('machine') === id, { timeout: WAIT_LIMIT });
  await page.locator('a.st-open').first().click();
  await page.waitForURL((url) => url.pathname === `/tessalines/${id}/`, { timeout: WAIT_LIMIT });
  await page.waitForLoadState('load');
  const cdp = await page.context().newCDPSession(page);
  // Set once on the page: still there after every move when each was a
  // swap in place, not a page loaded whole.
  await page.evaluate(() => (window.__chatSwapsPage = 1));

  // A chat's recap slot asks for its recap a moment after it is drawn, and
  // until then that delayed ask holds its pane, swapped out or not; an ask
  // sent holds it until its answer is in and handled. Before a count the
  // last chat's ask is awaited (the asks of the chats before it were due
  // earlier and have been sent by then), and then every ask the page has
  // under way: on a loaded machine an earlier chat's answer may still be
  // coming when the last chat's ask goes out.
  const asks = new Set();
  const lasting = (r) => /\/(stream|_watch)$/.test(new URL(r.url()).pathname);
  page.on('request', (r) => lasting(r) || asks.add(r));
  page.on('requestfinished', (r) => asks.delete(r));
  page.on('requestfailed', (r) => asks.delete(r));
  const answered = async () => {
    await eventually('every ask of the page answered', WAIT_LIMIT, () => asks.size === 0);
    // The answers' handlers run in the page's tasks after the last body
    // arrived: one turn of its task queue lets them finish.
    await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
  };
  const rounds = [];
  for (let round = 1; round <= 4; round++) {
    for (const channel of CHATS) {
      const counted = (round === 2 || round === 4) && channel === CHATS.at(-1);
      const recap = counted &&
        page.waitForRequest((r) => new URL(r.url()).pathname === `/tessalines/${id}/sessions/${channel}/recap`, {
          timeout: WAIT_LIMIT,
        });
      await chatFromRail(page, id, channel);
      if (recap) {
        await recap;
        await answered();
        rounds.push(await held(cdp));
      }
    }
  }
  // Then away from the chats to the machine's Tags page, in place too: the
  // last chat's stream and rows go with it.
  await page.locator('.topbar a.topbar__link:text-is("Tags")').click();
  await page.waitForURL((url) => url.pathname === `/tessalines/${id}/tags`, { timeout: WAIT_LIMIT });
  await page.waitForFunction(() => !document.getElementById('chat-turns'), null, { timeout: WAIT_LIMIT });
  const away = await held(cdp);
  const [second, fourth] = rounds;
  console.log(`# after 2 rounds ${JSON.stringify(second)}`);
  console.log(`# after 4 rounds ${JSON.stringify(fourth)}`);
  console.log(`# on the Tags page ${JSON.stringify(away)}`);

  assert.equal(await page.evaluate(() => window.__chatSwapsPage), 1, 'every move swapped the pane in place');
  const last = `/tessalines/${id}/sessions/${CHATS.at(-1)}/`;
  for (const [name, h] of [['after 2 rounds', second], ['after 4 rounds', fourth]]) {
    assert.equal(h.streams.length, 1, `${name}: open session streams ${JSON.stringify(h.streams)}`);
    assert.ok(h.streams[0].startsWith(last), `${name}: the open stream ${h.streams[0]} is the chat on screen`);
    assert.equal(h.lostLists, 0, `${name}: turn lists no longer in the document`);
  }
  assert.deepEqual(away.streams, [], 'open session streams on the Tags page');
  assert.equal(away.lostLists, 0, 'turn lists no longer in the document, on the Tags page');
  assert.ok(away.nodes < fourth.nodes, `nodes on the Tags page ${away.nodes}, on the last chat ${fourth.nodes}`);
  const moves = 2 * CHATS.length;
  assert.equal(fourth.mutationObservers, second.mutationObservers, `MutationObservers after ${moves} more moves`);
  assert.equal(fourth.resizeObservers, second.resizeObservers, `ResizeObservers after ${moves} more moves`);
  // Less than one pane's worth of nodes more; a page that keeps each chat
  // it swapped out grows by about a pane for every move.
  assert.ok(
    fourth.nodes - second.nodes < fourth.pane,
    `nodes grew by ${fourth.nodes - second.nodes} over ${moves} moves (one pane is ${fourth.pane})`,
  );
  assert.deepEqual(problems(log), CLEAN);
});
