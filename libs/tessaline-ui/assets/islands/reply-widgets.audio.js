// The "audio" reply widget: a stored spoken message ("bucket", "key") with
// its "title", its words ("text") and its length ("seconds"). On drawing
// it checks, as the viewer, that the file can be read (at most 20 MiB);
// the sound itself is fetched only on Play, and one message plays at a
// time on the page.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var MAX_BYTES = 20 * 1024 * 1024;
  var SOUNDS = /^(audio\/[a-z0-9.+-]+|application\/ogg)$/;

  function length(seconds) {
    if (typeof seconds !== 'number' || !isFinite(seconds) || seconds < 0) return '';
    var s = Math.round(seconds);
    var m = Math.floor(s / 60);
    return m + ':' + String(s % 60).padStart(2, '0');
  }

  // Pauses every other player of these messages on the page.
  function hush(playing) {
    document.querySelectorAll('audio.kit-rw-audio-player').forEach(function (other) {
      if (other !== playing && !other.paused) other.pause();
    });
  }

  host.define('audio', function (kit) {
    function given(value) {
      return typeof value === 'string' && value.trim() !== '';
    }

    return function (doc, data) {
      var named = data && typeof data === 'object' && !Array.isArray(data) && given(data.bucket) && given(data.key);
      // Each name is one segment of the file's address; "." and ".." would
      // step out of it.
      if (!named || !kit.isSegment(data.bucket) || !kit.isSegment(data.key)) {
        kit.fail('it does not name a stored sound.', 'bad-source');
      }
      var tail = kit.segment(data.bucket) + '/' + kit.segment(data.key);
      var paths = { stat: '/api/files/stat/' + tail, download: '/api/files/download/' + tail };
      var words = kit.cut(kit.clean(typeof data.text === 'string' ? data.text : '').trim(), kit.MAX_TEXT);
      var shown = kit.viewerBody(
        doc,
        function () {
          return kit.asViewer(paths.stat);
        },
        function (stat) {
          var size = stat && typeof stat.size === 'number' ? stat.size : NaN;
          if (!(size >= 0)) kit.fail('the recording could not be read.', 'bad-answer');
          if (size > MAX_BYTES) kit.fail('the recording is larger than 20 MiB.', 'too-large');
          var box = kit.el(doc, 'div', 'kit-rw-audio');
          var row = kit.el(doc, 'div', 'kit-rw-audio-row');
          var play = kit.el(doc, 'button', 'kit-rw-button kit-rw-audio-play', 'Play');
          play.type = 'button';
          row.appendChild(play);
          var took = length(data.seconds);
          if (took) row.appendChild(kit.el(doc, 'span', 'kit-rw-audio-length', took));
          var note = kit.el(doc, 'span', 'kit-rw-audio-note');
          note.setAttribute('role', 'status');
          row.appendChild(note);
          box.appendChild(row);
          if (words) box.appendChild(kit.el(doc, 'p', 'kit-rw-audio-words', words));
          play.addEventListener('click', function () {
            play.disabled = true;
            note.textContent = 'Loading\u2026';
            kit.storedFile(paths, MAX_BYTES, SOUNDS).then(function (r) {
              if (r.state !== 'ok') {
                play.disabled = false;
                note.textContent =
                  r.state === 'denied' ? kit.DATA_LINES.denied : r.state === 'too-large' ? 'The recording is larger than 20 MiB.' : kit.DATA_LINES.failed;
                return;
              }
              note.textContent = '';
              var player = doc.createElement('audio');
              player.className = 'kit-rw-audio-player';
              player.controls = true;
              player.preload = 'auto';
              player.addEventListener('play', function () {
                hush(player);
              });
              player.src = r.data;
              row.replaceChild(player, play);
              var started = player.play();
              if (started && typeof started.catch === 'function') started.catch(function () {});
            });
          });
          return box;
        },
      );
      return { body: shown.body, title: typeof data.title === 'string' ? data.title : '' };
    };
  });
})();
