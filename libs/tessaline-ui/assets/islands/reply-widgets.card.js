// The "card" reply widget: a board card and the changes the board offers
// this viewer. The data is "code" or "id". It reads the card's actions as
// the viewer, posts a chosen change (asking first for those the card page
// asks about) and follows the board's change stream.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var STREAM = '/board/api/events';
  var EVENTS = ['story_transition', 'story_updated', 'story_triaged', 'story_event', 'objection_reviewed'];
  var MAX_ACTIONS = 8;

  host.define('card', function (kit) {
    function words(value, max) {
      return kit.cut(kit.cleanLine(value), max || 200);
    }

    function cardOf(answer) {
      if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return null;
      return answer.card && typeof answer.card === 'object' && !Array.isArray(answer.card) ? answer.card : answer;
    }

    return function (doc, data) {
      var raw = data && typeof data === 'object' && !Array.isArray(data) ? (data.code !== undefined ? data.code : data.id) : undefined;
      var ref = kit.cleanLine(raw);
      if (!ref || ref.length > 200 || !kit.isSegment(ref)) kit.fail('it does not name a card.', 'bad-id');
      var path = '/board/api/card-actions/' + kit.segment(ref);
      var following = null;
      var note = null; // { words, tone } shown after a change
      var posted = null; // the card a change answered with, drawn once
      var shown;

      function changeIt(card, action, buttons, status) {
        buttons.forEach(function (b) {
          b.disabled = true;
        });
        var body = { action: kit.cleanLine(action.action), from: kit.cleanLine(card.status) };
        var target = kit.cleanLine(action.target);
        if (target) body.target = target;
        kit.sendAsViewer(path, body, { headers: { 'X-Requested-With': 'morvane-card-widget' } }).then(function (r) {
          var answer = r.state === 'ok' && r.data && typeof r.data === 'object' ? r.data : null;
          if (answer && answer.ok === true) {
            note = { words: words(answer.message, 500) || 'Done.', tone: 'good' };
            posted = cardOf(answer.card);
          } else {
            var why = answer && answer.error && typeof answer.error === 'object' ? answer.error.message : answer && answer.message;
            note = {
              words: words(why, 500) || (r.state === 'denied' ? 'You cannot make this change.' : 'This change could not be made. Try again.'),
              tone: 'bad',
            };
          }
          shown.reload({ quiet: true });
        });
        status.textContent = 'Saving\u2026';
      }

      function draw(answer) {
        var card = cardOf(answer);
        if (!card) kit.fail('the card could not be read.', 'bad-answer');
        var id = kit.cleanLine(card.id);
        if (id && !following && typeof kit.live === 'function') {
          following = kit.live(STREAM, {
            events: EVENTS,
            field: 'story_id',
            id: id,
            element: shown.body,
            read: function () {
              shown.reload({ quiet: true });
            },
          });
        }
        var box = kit.el(doc, 'div', 'kit-rw-card');
        var head = kit.el(doc, 'div', 'kit-rw-card-head');
        var code = words(card.code, 40);
        if (code) head.appendChild(kit.el(doc, 'span', 'kit-rw-card-code', code));
        head.appendChild(kit.el(doc, 'strong', 'kit-rw-card-title', words(card.title) || 'Card'));
        box.appendChild(head);
        var facts = kit.el(doc, 'p', 'kit-rw-card-facts');
        var status = words(card.status, 80);
        var lane = words(card.lane, 80);
        var bits = [];
        if (status) bits.push(status.replace(/_/g, ' '));
        if (lane) bits.push('in ' + lane.replace(/_/g, ' '));
        var checks = card.checks && typeof card.checks === 'object' ? card.checks : null;
        if (checks && typeof checks.total === 'number' && typeof checks.done === 'number' && checks.total > 0) {
          bits.push(kit.count(checks.done) + ' of ' + kit.count(checks.total) + ' checks done');
        }
        if (card.approved === true) bits.push('approved');
        facts.appendChild(doc.createTextNode(bits.join(' \u00B7 ')));
        if (bits.length) box.appendChild(facts);
        var line = kit.el(doc, 'p', 'kit-rw-card-note');
        line.setAttribute('role', 'status');
        if (note) {
          line.textContent = note.words;
          line.setAttribute('data-tone', note.tone);
          note = null;
        }
        var actions = Array.isArray(card.actions) && card.may !== false ? card.actions : [];
        var row = kit.el(doc, 'div', 'kit-rw-card-actions');
        var buttons = [];
        actions.slice(0, MAX_ACTIONS).forEach(function (action) {
          if (!action || typeof action !== 'object') return;
          var label = words(action.label, 80) || words(action.action, 80);
          if (!label || !kit.cleanLine(action.action)) return;
          var button = kit.el(doc, 'button', 'kit-rw-button kit-rw-card-action', label);
          button.type = 'button';
          button.addEventListener('click', function () {
            if (!action.confirm) return changeIt(card, action, buttons, line);
            var ask = kit.el(doc, 'div', 'kit-rw-card-confirm');
            var question = typeof action.confirm === 'string' ? words(action.confirm, 300) : '';
            ask.appendChild(kit.el(doc, 'p', '', question || label + '?'));
            var yes = kit.el(doc, 'button', 'kit-rw-button kit-rw-card-yes', label);
            yes.type = 'button';
            var no = kit.el(doc, 'button', 'kit-rw-button kit-rw-card-no', 'Cancel');
            no.type = 'button';
            ask.appendChild(yes);
            ask.appendChild(no);
            row.hidden = true;
            box.insertBefore(ask, row);
            yes.addEventListener('click', function () {
              yes.disabled = true;
              no.disabled = true;
              changeIt(card, action, buttons, line);
            });
            no.addEventListener('click', function () {
              ask.parentNode.removeChild(ask);
              row.hidden = false;
            });
          });
          buttons.push(button);
          row.appendChild(button);
        });
        if (buttons.length) box.appendChild(row);
        box.appendChild(line);
        if (kit.isSegment(id)) {
          var open = kit.link(doc, '/board/cards/' + kit.segment(id), 'Open the card');
          open.classList.add('kit-rw-card-open');
          box.appendChild(open);
        }
        return box;
      }

      shown = kit.viewerBody(
        doc,
        function () {
          if (posted) {
            var card = posted;
            posted = null;
            return Promise.resolve({ state: 'ok', data: card });
          }
          return kit.asViewer(path);
        },
        draw,
      );
      return { body: shown.body, title: typeof data.title === 'string' ? data.title : '' };
    };
  });
})();
