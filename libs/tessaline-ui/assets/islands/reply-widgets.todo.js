// The "todo" reply widget: one to-do with claim, release and done. The
// data is "id" (a UUID); nothing else is read from it. It reads who the
// viewer is and the to-do, posts a press as the viewer and follows the
// to-do change stream.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var STREAM = '/api/todos/stream';
  var EVENTS = ['todo.assigned', 'todo.unassigned', 'todo.updated', 'todo.completed', 'todo.deleted', 'todo.blocked',
    'todo.ready', 'todo.claimed', 'todo.released', 'todo.claim_expired', 'todo.due'];

  host.define('todo', function (kit) {
    function words(value, max) {
      return kit.cut(kit.cleanLine(value), max || 200);
    }
    function same(a, b) {
      var x = kit.cleanLine(a).toLowerCase();
      return x !== '' && x === kit.cleanLine(b).toLowerCase();
    }

    return function (doc, data) {
      var id = kit.uuid(data && data.id);
      if (!id) kit.fail('it does not name a to-do.', 'bad-id');
      var path = '/api/todos/' + kit.segment(id);
      var note = null;
      var shown;
      var following = null;

      function press(what, buttons, line) {
        buttons.forEach(function (b) {
          b.disabled = true;
        });
        line.textContent = 'Saving\u2026';
        kit.sendAsViewer(path + '/' + what, {}).then(function (r) {
          if (r.state === 'ok' && !(r.data && r.data.ok === false)) note = null;
          else if (r.state === 'denied') note = 'You cannot change this to-do.';
          else note = 'This change could not be made. Try again.';
          shown.reload({ quiet: true });
        });
      }

      function draw(answers) {
        var me = answers[0] && typeof answers[0] === 'object' ? kit.cleanLine(answers[0].member_id) : '';
        var answer = answers[1];
        if (!answer || typeof answer !== 'object' || Array.isArray(answer)) kit.fail('the to-do could not be read.', 'bad-answer');
        var todo = answer.todo && typeof answer.todo === 'object' ? answer.todo : answer;
        if (!following) {
          following = kit.live(STREAM, {
            events: EVENTS,
            field: 'todo_id',
            id: id,
            element: shown.body,
            read: function () {
              shown.reload({ quiet: true });
            },
          });
        }
        var done = !!kit.cleanLine(todo.completed_at) || kit.cleanLine(todo.status).toLowerCase() === 'done' ||
          kit.cleanLine(todo.status).toLowerCase() === 'completed';
        var blocked = Array.isArray(todo.blocked_by) ? todo.blocked_by.length > 0 : !!kit.cleanLine(todo.blocked_by);
        var claimed = todo.claim_active === true && !!kit.cleanLine(todo.claimed_by_member_id || todo.claimed_by_label);
        var mine = claimed && same(todo.claimed_by_member_id, me);

        var box = kit.el(doc, 'div', 'kit-rw-todo');
        box.setAttribute('data-done', done ? 'yes' : 'no');
        var head = kit.el(doc, 'div', 'kit-rw-todo-head');
        head.appendChild(kit.el(doc, 'span', 'kit-rw-todo-box', done ? '\u2713' : ''));
        head.appendChild(kit.el(doc, 'strong', 'kit-rw-todo-title', words(todo.title, 500) || 'To-do'));
        box.appendChild(head);
        var bits = [];
        var status = words(todo.status, 80);
        if (status) bits.push(status.replace(/_/g, ' '));
        var lane = words(todo.lane, 80);
        if (lane) bits.push('in ' + lane.replace(/_/g, ' '));
        if (blocked && !done) bits.push('Blocked');
        if (kit.cleanLine(todo.due_at) && !done) bits.push('Due ' + kit.when(kit.cleanLine(todo.due_at)));
        if (done) {
          var by = same(todo.completed_by_member_id, me) ? ' by you' : '';
          bits.push('Done' + (kit.cleanLine(todo.completed_at) ? ' ' + kit.when(kit.cleanLine(todo.completed_at)) : '') + by);
        }
        if (bits.length) box.appendChild(kit.el(doc, 'p', 'kit-rw-todo-facts', bits.join(' \u00B7 ')));
        var who = [];
        if (claimed) {
          var label = mine ? 'you' : words(todo.claimed_by_label, 120) || 'someone else';
          var until = kit.cleanLine(todo.claim_expires_at);
          who.push('Claimed by ' + label + (until ? ' until ' + kit.when(until) : ''));
        }
        var kind = kit.cleanLine(todo.assignee_kind).toLowerCase();
        if (kind === 'agent' && words(todo.assignee_agent_slug, 120)) who.push('For the agent ' + words(todo.assignee_agent_slug, 120));
        else if (kit.cleanLine(todo.assignee_member_id)) who.push(same(todo.assignee_member_id, me) ? 'For you' : 'For a teammate');
        if (who.length) box.appendChild(kit.el(doc, 'p', 'kit-rw-todo-who', who.join(' \u00B7 ')));

        var line = kit.el(doc, 'p', 'kit-rw-todo-note', note || '');
        line.setAttribute('role', 'status');
        note = null;
        var row = kit.el(doc, 'div', 'kit-rw-todo-actions');
        var buttons = [];
        function offer(what, words) {
          var b = kit.el(doc, 'button', 'kit-rw-button kit-rw-todo-' + what, words);
          b.type = 'button';
          b.addEventListener('click', function () {
            press(what, buttons, line);
          });
          buttons.push(b);
          row.appendChild(b);
        }
        if (!done) {
          if (!claimed && !blocked) offer('claim', 'Claim');
          if (mine) offer('release', 'Release');
          if (!blocked && (!claimed || mine)) offer('complete', 'Done');
        }
        if (buttons.length) box.appendChild(row);
        box.appendChild(line);
        return box;
      }

      shown = kit.viewerBody(
        doc,
        function () {
          return kit.allAsViewer(['/api/me', path]);
        },
        draw,
      );
      return { body: shown.body, title: '' };
    };
  });
})();
