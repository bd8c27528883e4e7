// The "buttons" reply widget: a row of quick replies. The data is a list of
// buttons, or an object with "buttons", "actions" or "options" (and an
// optional "title").
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  host.define('buttons', function (kit) {
    return function (doc, data) {
      var list = data;
      var title = '';
      if (data && typeof data === 'object' && !Array.isArray(data)) {
        list = Array.isArray(data.buttons) ? data.buttons : Array.isArray(data.actions) ? data.actions : data.options;
        title = typeof data.title === 'string' ? data.title : '';
      }
      return { body: kit.buttonRow(doc, kit.readButtons(list), 'buttons'), title: title };
    };
  });
})();
