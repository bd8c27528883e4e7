// The global page script, loaded (deferred) by every document shell and
// built into app.js from the modules under app/, one a concern. This file
// holds only their wiring: each module's listeners are set, in this order,
// once per page however often the file runs (a swap can bring it again);
// what arrives later (htmx swaps, panes drawn in place) is dressed again.
// Nothing read from an answer is inserted as markup except the shortcuts
// dialog and the toasts, which this origin draws. It must run before the
// server-sent-events extension: the stream's lifecycle sets htmx's
// event-source factory, which the extension then keeps. Exposes
// tessalineHref, TessalineApp, TessalineEventSocket and tessalineSseLifecycle.
import * as page from './app/page.mjs';
import * as palette from './app/palette.mjs';
import * as chrome from './app/page-chrome.mjs';
import * as permissionCards from './app/permission-cards.mjs';
import * as sameDrawing from './app/same-drawing.mjs';
import * as liveRows from './app/live-rows.mjs';
import * as railMarks from './app/rail-marks.mjs';
import * as requestBar from './app/request-bar.mjs';
import * as sessionHead from './app/session-head.mjs';
import * as failures from './app/failures.mjs';
import * as boxSettings from './app/box-settings.mjs';
import * as boxKeys from './app/box-keys.mjs';
import * as drafts from './app/drafts.mjs';
import * as send from './app/send.mjs';
import * as boxStatus from './app/box-status.mjs';
import * as completions from './app/completions.mjs';
import * as replyAnswers from './app/reply-answers.mjs';
import * as permissionLabels from './app/permission-labels.mjs';
import * as newSession from './app/new-session.mjs';
import * as eventSocket from './app/event-socket.mjs';
import * as stream from './app/stream.mjs';
import * as cleanup from './app/cleanup.mjs';
import * as changes from './app/changes.mjs';

// What every drawing of a part of the page is given again.
function dress(scope) {
  drafts.restoreDrafts(scope);
  boxSettings.watchChoices(scope);
  chrome.enhanceTheme();
  permissionLabels.dressPermissions(scope);
  chrome.labelTables(scope);
}

// The session head's family strip is followed by islands/kin.js, but
// htmx drops the script elements of a swapped fragment; a head that
// arrives by a swap (the chat page's late head) gets the file from this
// page's own static folder here, once a page (kin.js follows later heads
// on its own).
var kinAsked = false;
function runKin(root) {
  if (kinAsked || window.morvaneKin) return;
  if (!root.querySelector('nav.detail__family[data-kin]')) return;
  var own = document.querySelector('script[src*="/static/app.js"]');
  if (!own) return;
  var url;
  try {
    url = new URL(own.getAttribute('src'), location.href);
  } catch (e) {
    return;
  }
  if (url.origin !== location.origin) return;
  kinAsked = true;
  var fresh = document.createElement('script');
  fresh.src = url.origin + url.pathname.replace(/app\.js$/, 'islands/kin.js');
  fresh.async = false;
  document.head.appendChild(fresh);
}

function wirePage() {
  page.wire();
  palette.wire();
  chrome.wire();
  permissionCards.wire();
  // After the cards' own check, which drops an event whose target is missing.
  sameDrawing.wire();
  // Last of the stream's checks, so that a message they dropped stays dropped.
  liveRows.wire();
  railMarks.wire();
  requestBar.wire();
  sessionHead.wire();
  failures.wire();
  boxSettings.wire();
  boxKeys.wire();
  drafts.wire();
  send.wire();
  boxStatus.wire();
  completions.wire();
  replyAnswers.wire();
  permissionLabels.wire();
  newSession.wire();

  document.addEventListener('htmx:afterSettle', function (event) {
    var scope = event.target instanceof Element ? event.target : document;
    dress(scope);
    runKin(document);
  });
  document.addEventListener('htmx:historyRestore', function () {
    dress(document);
  });
  document.addEventListener('tessaline:pane-enter', function () {
    dress(document);
  });

  window.TessalineApp = {
    version: 1,
    href: page.href,
    openPalette: palette.openPalette,
    placeStatus: chrome.placeStatus,
    permissionsChanged: permissionCards.permissionsChanged,
    cardsPushing: permissionCards.cardsPushing,
    pushedCards: permissionCards.pushedCards,
    dress: dress
  };

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', function () {
      dress(document);
    });
  } else {
    dress(document);
  }
}

var first = !window.TessalineApp;
if (first) wirePage();
eventSocket.install();
stream.install();
if (first) {
  cleanup.wire();
  changes.wire();
}
