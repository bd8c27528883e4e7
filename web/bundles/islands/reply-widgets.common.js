// Functions shared by the reply widget kinds, built into
// islands/reply-widgets.common.js: cleaning and cutting text
// (reply-widgets.common/text.mjs), quick-reply buttons and the message a
// press sends, form text (buttons.mjs), time words (times.mjs), the line
// diff (lines.mjs), safe addresses and links (addresses.mjs), reading data
// as the viewer (viewer.mjs) and live changes (live.mjs); kit.mjs gathers
// them as the kinds see them.
//
// Loaded once per page by the loader (islands/reply-widgets.js), which it
// completes: the functions are added to `MorvaneReplyWidgets.kit`.
// Everything is drawn with DOM calls and text nodes; no text from a reply
// ever reaches the page as HTML.
'use strict';

import { fetchAsViewer, sendAsViewer } from './reply-widgets.common/viewer.mjs';
import { kit, settings } from './reply-widgets.common/kit.mjs';

var given = window.MorvaneReplyWidgetSettings;
if (given && typeof given.appDomain === 'string') settings.appDomain = given.appDomain;

var host = window.MorvaneReplyWidgets;
if (host && host.kit) {
  Object.keys(kit).forEach(function (k) {
    host.kit[k] = kit[k];
  });
  host.fetchAsViewer = fetchAsViewer;
  host.sendAsViewer = sendAsViewer;
}
