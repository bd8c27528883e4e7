// The "decision" reply widget: an agent's call with 2 to 4 options, each
// with its gains, costs and a button. The data reads "asker", "why",
// "call" and "options" (each "label", "send", "gains", "costs",
// "recommended"); exactly one option is recommended and is shown first; no
// two options may send the same words (compared as answers are). A press
// sends the option's words with its `label` and folds the piece to "You
// chose: {label} · {time}" with "Show options". A later message of the
// person that equals one option's words answers it the same way (the
// loader's `answer` asks through the "morvane-reply-answer" event).
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var MAX_MESSAGE = 280;

  host.define('decision', function (kit) {
    function lines(doc, className, heading, value) {
      var items = Array.isArray(value) ? value : value === undefined || value === null ? [] : [value];
      var words = items.map((v) => kit.cut(kit.cleanLine(v), 500)).filter(Boolean).slice(0, 8);
      if (!words.length) return null;
      var box = kit.el(doc, 'div', className);
      box.appendChild(kit.el(doc, 'span', 'kit-rw-decision-aspect', heading));
      var ul = kit.el(doc, 'ul', '');
      words.forEach((w) => ul.appendChild(kit.el(doc, 'li', '', w)));
      box.appendChild(ul);
      return box;
    }

    return function (doc, data) {
      if (!data || typeof data !== 'object' || Array.isArray(data)) kit.fail('it has no options.', 'no-options');
      var raw = data.options;
      if (!Array.isArray(raw) || raw.length < 2 || raw.length > 4) kit.fail('it needs 2 to 4 options.', 'bad-options');
      var options = raw.map(function (o, i) {
        if (!o || typeof o !== 'object' || Array.isArray(o)) kit.fail('option ' + (i + 1) + ' is not an option.', 'bad-option');
        var label = kit.cut(kit.cleanLine(o.label), 120);
        if (!label) kit.fail('option ' + (i + 1) + ' has no label.', 'bad-option');
        var send = kit.clean(typeof o.send === 'string' ? o.send : '').trim();
        var message = send && send.length <= MAX_MESSAGE ? send : label;
        return { label: label, message: message, gains: o.gains, costs: o.costs, recommended: o.recommended === true };
      });
      var recommended = options.filter((o) => o.recommended);
      if (recommended.length !== 1) kit.fail('exactly one option must be recommended.', 'bad-recommendation');
      var keys = {};
      options.forEach(function (o) {
        var key = kit.answerKey(o.message);
        if (keys[key]) kit.fail('two options send the same words.', 'same-answer');
        keys[key] = true;
      });
      options = recommended.concat(options.filter((o) => !o.recommended));

      var body = kit.el(doc, 'div', 'kit-rw-decision');
      body.setAttribute('data-kit-rw-answerable', 'yes');
      var asker = kit.cut(kit.cleanLine(data.asker), 200);
      if (asker) body.appendChild(kit.el(doc, 'p', 'kit-rw-decision-asker', asker + ' asks'));
      var why = kit.cut(kit.clean(typeof data.why === 'string' ? data.why : '').trim(), kit.MAX_TEXT);
      if (why) body.appendChild(kit.el(doc, 'p', 'kit-rw-decision-why', why));
      var call = kit.cut(kit.cleanLine(data.call), 1000);
      if (call) body.appendChild(kit.el(doc, 'p', 'kit-rw-decision-call', call));

      var list = kit.el(doc, 'div', 'kit-rw-decision-options');
      var chosen = kit.el(doc, 'div', 'kit-rw-decision-chosen');
      chosen.hidden = true;
      var chosenWords = kit.el(doc, 'span', 'kit-rw-decision-chosen-words');
      var show = kit.el(doc, 'button', 'kit-rw-button kit-rw-decision-show', 'Show options');
      show.type = 'button';
      show.addEventListener('click', function () {
        list.hidden = !list.hidden;
        show.textContent = list.hidden ? 'Show options' : 'Hide options';
      });
      chosen.appendChild(chosenWords);
      chosen.appendChild(show);
      var buttons = [];

      function fold(option, time) {
        var frame = body.closest('[data-kit-rw]');
        if (frame) frame.setAttribute('data-kit-rw-answered', 'yes');
        body.setAttribute('data-kit-rw-answered', 'yes');
        buttons.forEach((b) => (b.disabled = true));
        chosenWords.textContent = 'You chose: ' + option.label + (time ? ' \u00B7 ' + time : '');
        chosen.hidden = false;
        list.hidden = true;
      }

      options.forEach(function (option) {
        var card = kit.el(doc, 'div', 'kit-rw-decision-option' + (option.recommended ? ' kit-rw-decision-option--recommended' : ''));
        var head = kit.el(doc, 'div', 'kit-rw-decision-head');
        head.appendChild(kit.el(doc, 'strong', '', option.label));
        if (option.recommended) head.appendChild(kit.el(doc, 'span', 'kit-rw-decision-badge', 'Recommended'));
        card.appendChild(head);
        var gains = lines(doc, 'kit-rw-decision-gains', 'Gains', option.gains);
        if (gains) card.appendChild(gains);
        var costs = lines(doc, 'kit-rw-decision-costs', 'Costs', option.costs);
        if (costs) card.appendChild(costs);
        var button = kit.el(doc, 'button', 'kit-rw-button', 'Choose ' + option.label);
        button.type = 'button';
        if (option.message !== option.label) button.appendChild(kit.el(doc, 'span', 'kit-rw-button-sends', 'Sends \u201C' + option.message + '\u201D'));
        button.addEventListener('click', function () {
          if (body.getAttribute('data-kit-rw-answered') === 'yes') return;
          fold(option, kit.when(new Date().toISOString()));
          kit.send(button, { text: option.message, widget: 'decision', mode: 'send', label: option.label });
        });
        buttons.push(button);
        card.appendChild(button);
        list.appendChild(card);
      });
      body.appendChild(list);
      body.appendChild(chosen);

      body.addEventListener('morvane-reply-answer', function (event) {
        var detail = event.detail || {};
        if (body.getAttribute('data-kit-rw-answered') === 'yes') {
          detail.marked = (detail.marked || 0) + 1;
          return;
        }
        var later = Array.isArray(detail.later) ? detail.later : [];
        for (var i = 0; i < later.length; i++) {
          var key = kit.answerKey(later[i] && later[i].text);
          var match = options.filter((o) => kit.answerKey(o.message) === key)[0];
          if (match) {
            var time = later[i].time ? kit.when(later[i].time) : '';
            fold(match, time);
            detail.marked = (detail.marked || 0) + 1;
            return;
          }
        }
      });
      return { body: body, title: typeof data.title === 'string' ? data.title : '' };
    };
  });
})();
