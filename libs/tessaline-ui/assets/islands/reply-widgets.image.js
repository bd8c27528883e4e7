// The "image" reply widget: a stored picture ("bucket", "key") or a drawing
// ("sketch"), each with "alt", exactly one of the two forms. The file is
// read with the viewer's cookies (a stored file's size checked first, at
// most 25 MiB) and shown as a data address; a press shows it full size. A
// drawing follows the page's light or dark theme.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var MAX_BYTES = 25 * 1024 * 1024;
  var PICTURES = /^image\/(png|jpeg|gif|webp|avif|bmp)$/;

  function theme() {
    var root = document.documentElement;
    var set = (root.getAttribute('data-theme') || '').toLowerCase();
    if (set === 'dark' || set === 'light') return set;
    return window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  }

  host.define('image', function (kit) {
    function given(value) {
      return typeof value === 'string' && value.trim() !== '';
    }

    return function (doc, data) {
      if (!data || typeof data !== 'object' || Array.isArray(data)) kit.fail('it does not name a picture.', 'bad-source');
      var stored = given(data.bucket) || given(data.key);
      var sketch = given(data.sketch);
      if (stored === sketch) kit.fail('it must name either a stored file or a drawing.', 'bad-source');
      if (stored && !(given(data.bucket) && given(data.key))) kit.fail('it must name both the bucket and the key.', 'bad-source');
      // Each name is one segment of the file's address; "." and ".." would
      // step out of it.
      if (stored ? !(kit.isSegment(data.bucket) && kit.isSegment(data.key)) : !kit.isSegment(data.sketch)) {
        kit.fail('it does not name a picture.', 'bad-source');
      }
      var alt = kit.cut(kit.cleanLine(data.alt), 500);
      var shownTheme = theme();
      function paths() {
        if (sketch) return { download: '/api/sketch/' + kit.segment(data.sketch) + '.png' + '?theme=' + shownTheme };
        var tail = kit.segment(data.bucket) + '/' + kit.segment(data.key);
        return { stat: '/api/files/stat/' + tail, download: '/api/files/download/' + tail };
      }
      var shown = kit.viewerBody(
        doc,
        function () {
          return kit.storedFile(paths(), MAX_BYTES, PICTURES).then(function (r) {
            return r.state === 'too-large' ? { state: 'ok', data: null } : r;
          });
        },
        function (href) {
          if (!href) kit.fail('the picture is larger than 25 MiB.', 'too-large');
          var button = kit.el(doc, 'button', 'kit-rw-image-frame');
          button.type = 'button';
          button.setAttribute('aria-label', alt ? 'Show full size: ' + alt : 'Show full size');
          button.setAttribute('aria-expanded', 'false');
          var img = doc.createElement('img');
          img.className = 'kit-rw-image-picture';
          img.alt = alt;
          img.src = href;
          button.appendChild(img);
          button.addEventListener('click', function () {
            var full = button.getAttribute('aria-expanded') !== 'true';
            button.setAttribute('aria-expanded', full ? 'true' : 'false');
            button.classList.toggle('kit-rw-image-frame--full', full);
          });
          return button;
        },
      );
      if (sketch && typeof MutationObserver === 'function') {
        // The watch ends with the sketch: at the first change of scheme
        // after it left the page, or at the first pane swapped in after
        // it is gone (a chat swapped out before the sketch was ever shown
        // would otherwise keep its watch until the scheme changes).
        var release = function () {
          watch.disconnect();
          document.removeEventListener('tessaline:pane-enter', released);
        };
        var released = function () {
          if (!shown.body.isConnected) release();
        };
        var watch = new MutationObserver(function () {
          if (!shown.body.isConnected && shown.body.getAttribute('data-kit-rw-seen') === 'yes') {
            release();
            return;
          }
          if (shown.body.isConnected) shown.body.setAttribute('data-kit-rw-seen', 'yes');
          var now = theme();
          if (now === shownTheme) return;
          shownTheme = now;
          shown.reload({ quiet: true });
        });
        watch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
        document.addEventListener('tessaline:pane-enter', released);
      }
      return { body: shown.body, title: typeof data.title === 'string' ? data.title : '' };
    };
  });
})();
