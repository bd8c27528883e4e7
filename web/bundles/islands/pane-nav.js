/* Navigation beside the rail without loading a whole page, built into
   islands/pane-nav.js.

   A click on a link of this origin under the link base asks the server for
   the address's pane (request header X-Tessaline-Pane: 1): a lone
   template[data-tessaline-pane] holding the page's body, its title
   (data-title), the frame it belongs in (data-pane-shell: session, list or
   page) and its top-bar section (data-nav). The pane is swapped into the
   page on screen when it fits:

     the page on screen        takes
     session (#detail + rail)  every pane
     list (#detail only)       page and list panes; session panes from 861 px
     plain (main.shell only)   page panes (unwrapped from .detail__page > .shell)

   Anything else (a pane that does not fit, an answer that is not a pane, a
   page with the flow editor, voice or the prompt editor) loads as a whole
   page. The style sheets a pane links are linked just before it, in a
   holder of their own, while it is shown. Around a swap the address, the
   title, the rail's selected row and the top bar's active link follow, and
   the document hears tessaline:pane-leave and tessaline:pane-enter.

   Conversation panes (data-pane-shell="session" holding #latest) are kept
   as the reader left them, in session storage under "cpane1:" + address, so
   that coming back shows them at once while a fresh pane is asked for: at
   most 8 copies of at most 600,000 characters, 2,400,000 in all, none older
   than 30 minutes, and only for one person, organisation and machine (this
   origin, the link base and the signed-in viewer) at a time. Signing out
   (a form posted to …/logout) drops them all. Once a conversation has stayed
   5 s, and the tab is shown and idle, the panes of up to three recent
   sessions of the rail are fetched ahead, one at a time, at most 12 in any
   10 minutes.

   Starts only with the tessaline-link-base meta and fetch, pushState,
   DOMParser and htmx.swap. Only a pane of this origin is drawn as markup;
   the status lines of a panel that retries are kept as plain text. Exposes
   tessalinePane; a second run does nothing.

   The modules (islands/pane-nav/): addresses (addresses.mjs), which panes
   fit the page (fit.mjs), asking for a pane and reading it (pane_read.mjs),
   the kept copies (copies.mjs), a pane's sheets and scripts (files.mjs),
   the marks around a swap (marks.mjs), the swap itself (place.mjs), the
   navigations (navigate.mjs) and the look ahead (ahead.mjs); what they
   share is in state.mjs. This entry keeps the wiring. */
'use strict';

import { navKey, addressOf } from './pane-nav/addresses.mjs';
import { startAhead } from './pane-nav/ahead.mjs';
import { copyAddresses, dropCopies, dropCopy, keepShown, onSubmit } from './pane-nav/copies.mjs';
import { noteLoaded } from './pane-nav/files.mjs';
import { pageType, sessionMeta } from './pane-nav/fit.mjs';
import { go, onClick, onPopState, refresh } from './pane-nav/navigate.mjs';
import { pn } from './pane-nav/state.mjs';

function usable(baseMeta) {
  return !!baseMeta && typeof window.fetch === 'function' && !!window.history && typeof history.pushState === 'function' &&
    typeof window.DOMParser === 'function' && !!window.htmx && typeof window.htmx.swap === 'function';
}

function start(baseMeta) {
  pn.base = (baseMeta.getAttribute('content') || '').replace(/\/+$/, '');
  pn.wide = window.matchMedia ? window.matchMedia('(min-width: 861px)') : null;
  var type = pageType();
  pn.shown = {
    address: addressOf(location),
    shell: type === 'session' ? 'session' : type === 'list' ? 'list' : 'page',
    nav: null,
    session: sessionMeta(),
    sheets: [],
    scripts: []
  };

  document.addEventListener('submit', onSubmit, true);
  noteLoaded();
  document.addEventListener('click', onClick);
  window.addEventListener('popstate', onPopState);
  window.addEventListener('pagehide', keepShown);

  try {
    var state = history.state && typeof history.state === 'object' ? history.state : {};
    if (!state.tessalinePane) history.replaceState(Object.assign({}, state, { tessalinePane: 1 }), '');
  } catch (e) {
    /* a state that cannot be copied: steps back load whole pages */
  }
  var activeLink = document.querySelector('.topbar a.topbar__link--active, .topbar a.topbar__more-link--active');
  pn.shown.nav = activeLink ? navKey(activeLink.getAttribute('href') || '') : navKey(location.href);
  if (pn.shown.shell === 'session' && document.getElementById('latest')) startAhead();

  window.tessalinePane = {
    version: 1,
    go: go,
    refresh: refresh,
    dropCopies: dropCopies,
    dropCopy: dropCopy,
    copies: copyAddresses,
    state: function () {
      return { address: pn.shown.address, shell: pn.shown.shell, nav: pn.shown.nav, page: pageType() };
    }
  };
}

if (!window.tessalinePane) {
  var baseMeta = document.querySelector('meta[name="tessaline-link-base"]');
  if (usable(baseMeta)) start(baseMeta);
}
