/* The session rail kept current, built into islands/rail-poll.js: when the rail asks, what it asks for, how
   an answer is laid over the live rail, the clock words of its rows, and
   the watch stream that tells it when the machine's list changed.

   Polls are htmx requests of #rail-groups (its timer and the refreshRail
   event). A poll asks for a difference (X-Rail-Delta "1") naming every
   piece version the rail holds (X-Rail-Have), and sends If-None-Match with
   the tag of the rail on screen when it asks the same question again: an
   unchanged rail is a bodiless 304. A difference answer is never swapped by
   htmx: this script matches each piece to the live one (by version for a
   kept placeholder, by identity otherwise), so open groups, scroll, focus
   and the tooltips the page wrote stay. A difference that cannot be drawn
   makes the next poll ask for one whole rail, swapped the ordinary way.
   An answer to a question asked before a move in place pointed the rail
   at another session (its `sel`) would mark the session left as current:
   it is dropped, and the rail asks again at once.

   Polls are held while the person reads the needs-you group (pointer over
   it, or focus inside), spaced to one per 15 s in a hidden page, and thinned
   to one a minute while the watch stream holds. The stream (the address in
   data-rail-watch) asks for the change at once when a new list print
   arrives, never closer than 2 s after the last rail request; it is opened
   again after an error or 45 s of silence, 5 s first and doubling to 5
   minutes; "unavailable" closes it for good.

   On a session's page the session's own stream tells first what changed
   in it (its pill, its cards, a tool's request), and so does the answer to
   a card the person answered: the rail, with the top bar's counts, asks at
   once from that (one request for the events of one change), rather than
   wait for the watch's announcement and its 2 s gap. The announcement of
   the same change then finds its print on screen and asks nothing; one of
   a newer print soon after is asked at once, after any answer still out.

   Ages are written by the page against the machine's clock
   (X-Tessaline-Now, data-rail-now) every 10 s. Fires tessaline:rail-fresh
   on the document after every 200 or 304 of the rail and while the stream
   confirms it, and railChanged on the body after every rail it draws (the
   Sessions overview redraws its figures on it). Offers window.tessalineRail (paint, drawDifference,
   watching, now: the machine's clock in seconds as the page reckons it, and
   follow: ask now for what the page's own event changed). Runs once a page.

   The modules (islands/rail-poll/): the question and its key (question.mjs),
   the requests from before they leave to the answer drawn (requests.mjs),
   the difference laid over the live rail (difference.mjs), the clock words
   (clock.mjs), the busy dots' beat (beat.mjs), the watch stream
   (watch.mjs), the page's own session (own_session.mjs) and the rest of a
   rail drawn for the first screen (rest.mjs); what they share is in
   state.mjs. This entry keeps the wiring. */
'use strict';

import { keepBeat, followMotionSetting } from './rail-poll/beat.mjs';
import { nowSeconds, paint } from './rail-poll/clock.mjs';
import { drawDifference } from './rail-poll/difference.mjs';
import { follow, listenToOwnSession } from './rail-poll/own_session.mjs';
import { onConfigRequest } from './rail-poll/question.mjs';
import { listenToRequests } from './rail-poll/requests.mjs';
import { rest } from './rail-poll/rest.mjs';
import { groups, rs, watching } from './rail-poll/state.mjs';
import { checkSilence, open } from './rail-poll/watch.mjs';

var CLOCK_MS = 10000;

function tick() {
  if (document.hidden) return;
  var detail = document.getElementById('detail');
  if (detail && detail.hasAttribute('data-opening')) return;
  paint();
  keepBeat();
}

function start() {
  document.addEventListener('htmx:configRequest', onConfigRequest);
  listenToRequests();
  checkSilence();
  listenToOwnSession();
  document.addEventListener('visibilitychange', function () {
    if (!document.hidden) tick();
  });
  followMotionSetting();

  window.tessalineRail = {
    paint: paint,
    drawDifference: drawDifference,
    watching: watching,
    now: nowSeconds,
    follow: follow
  };

  var g = groups();
  if (g) {
    rs.shownPrint = g.getAttribute('data-rail-print') || null;
    var at = Number(g.getAttribute('data-rail-now'));
    if (at > 0) rs.skew = at * 1000 - Date.now();
  }
  open();
  paint();
  keepBeat();
  setInterval(tick, CLOCK_MS);
  rest();
}

if (!window.__morvaneRailPoll) {
  window.__morvaneRailPoll = true;
  start();
}
