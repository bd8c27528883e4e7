// The "vyr" reply widget: an app hosted on the platform, with "Open" and
// "Full size". The data is "id" (a UUID) and an optional "about". It reads
// the viewer's organisation and the app; nothing from the app loads before
// Open. The app runs in a frame inside the reply (scripts, forms and its
// own origin allowed; no pop-ups, top navigation, modals or downloads; no
// referrer) only on a page that announces the organisation's app domain in
// its "morvane-vyr-frames" meta element; elsewhere Open is a link that
// opens a new tab.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var AUDIENCE = {
    members: 'Members of your org',
    invited: 'Invited people',
    public: 'Anyone with the address',
  };
  var LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/;

  function framesDomain() {
    var meta = document.querySelector('meta[name="morvane-vyr-frames"]');
    return meta ? (meta.getAttribute('content') || '').trim().toLowerCase() : '';
  }

  host.define('vyr', function (kit) {
    function draw(doc, about, answers) {
      var me = answers[0];
      var answer = answers[1];
      if (!me || typeof me !== 'object' || !answer || typeof answer !== 'object') kit.fail('the app could not be read.', 'bad-answer');
      var vyr = answer.vyr && typeof answer.vyr === 'object' ? answer.vyr : answer;
      var name = kit.cleanLine(vyr.name).toLowerCase();
      var slug = kit.cleanLine(me.org_slug).toLowerCase();
      var domain = kit.cleanLine(kit.settings.appDomain).toLowerCase();
      if (!LABEL.test(name) || !LABEL.test(slug) || !domain) kit.fail('the app has no address.', 'bad-address');
      var appDomain = slug + '.' + domain;
      var address = 'https://' + name + '.' + appDomain + '/';
      var box = kit.el(doc, 'div', 'kit-rw-vyr');
      var head = kit.el(doc, 'div', 'kit-rw-vyr-head');
      head.appendChild(kit.el(doc, 'strong', 'kit-rw-vyr-name', kit.cut(kit.cleanLine(vyr.name), 200)));
      var version = answer.version !== undefined ? answer.version : vyr.version;
      if (typeof version === 'number' || (typeof version === 'string' && kit.cleanLine(version))) {
        head.appendChild(kit.el(doc, 'span', 'kit-rw-vyr-version', 'Version ' + kit.cut(kit.cleanLine(version), 40)));
      }
      box.appendChild(head);
      var audience = AUDIENCE[kit.cleanLine(vyr.audience).toLowerCase()];
      if (audience) box.appendChild(kit.el(doc, 'p', 'kit-rw-vyr-audience', audience));
      if (about) box.appendChild(kit.el(doc, 'p', 'kit-rw-vyr-about', about));
      if (kit.cleanLine(vyr.disabled_at)) {
        box.appendChild(kit.el(doc, 'p', 'kit-rw-vyr-off', 'This app is turned off.'));
        return box;
      }
      var actions = kit.el(doc, 'div', 'kit-rw-vyr-actions');
      box.appendChild(actions);
      if (framesDomain() !== appDomain) {
        var away = kit.link(doc, address, 'Open');
        away.className = 'kit-rw-button kit-rw-vyr-open';
        actions.appendChild(away);
        return box;
      }
      var open = kit.el(doc, 'button', 'kit-rw-button kit-rw-vyr-open', 'Open');
      open.type = 'button';
      var full = kit.el(doc, 'button', 'kit-rw-button kit-rw-vyr-full', 'Full size');
      full.type = 'button';
      full.hidden = true;
      full.setAttribute('aria-pressed', 'false');
      actions.appendChild(open);
      actions.appendChild(full);
      open.addEventListener('click', function () {
        var frame = doc.createElement('iframe');
        frame.className = 'kit-rw-vyr-frame';
        frame.setAttribute('sandbox', 'allow-scripts allow-forms allow-same-origin');
        frame.setAttribute('referrerpolicy', 'no-referrer');
        frame.setAttribute('allow', '');
        frame.title = kit.cut(kit.cleanLine(vyr.name), 200);
        frame.src = address;
        box.appendChild(frame);
        open.hidden = true;
        full.hidden = false;
      });
      full.addEventListener('click', function () {
        var on = full.getAttribute('aria-pressed') !== 'true';
        full.setAttribute('aria-pressed', on ? 'true' : 'false');
        full.textContent = on ? 'Back to the reply' : 'Full size';
        box.classList.toggle('kit-rw-vyr--full', on);
      });
      return box;
    }

    return function (doc, data) {
      var id = kit.uuid(data && data.id);
      if (!id) kit.fail('it does not name an app.', 'bad-id');
      var about = kit.cut(kit.cleanLine(data.about), 500);
      var shown = kit.viewerBody(
        doc,
        function () {
          return kit.asViewer('/api/me').then(function (me) {
            if (me.state !== 'ok') return me;
            var org = me.data && kit.cleanLine(me.data.org_id);
            if (!org || !kit.isSegment(org)) return { state: 'failed' };
            return kit.asViewer('/v1/orgs/' + kit.segment(org) + '/vyrs/' + kit.segment(id)).then(function (app) {
              return app.state === 'ok' ? { state: 'ok', data: [me.data, app.data] } : app;
            });
          });
        },
        function (answers) {
          return draw(doc, about, answers);
        },
      );
      return { body: shown.body, title: typeof data.title === 'string' ? data.title : '' };
    };
  });
})();
