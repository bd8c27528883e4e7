// The "meeting" reply widget: an invitation read as the viewer: the
// meeting's title, when it is, its status in words, the host and the
// invited people, and Join while it can be joined. The data is "id", a
// UUID; the meeting and its member directory are read from the platform's
// meetings service on the page's own origin.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var MAX_NAMES = 12;
  var STATUS = {
    scheduled: 'Scheduled',
    live: 'Happening now',
    processing: 'Ended',
    complete: 'Ended',
    complete_unrecorded: 'Ended',
    failed: 'Ended',
    ended: 'Ended',
    expired: 'Ended, nobody joined',
    cancelled: 'Cancelled',
    deleting: 'Deleted',
    deleted: 'Deleted',
  };
  var JOIN = { scheduled: 'Join', live: 'Join now' };

  host.define('meeting', function (kit) {
    function words(value, max) {
      return kit.cut(kit.cleanLine(value), max || 200);
    }

    function members(answer) {
      var list = Array.isArray(answer) ? answer : answer && Array.isArray(answer.members) ? answer.members : [];
      return list.filter(function (m) {
        return m && typeof m === 'object' && !Array.isArray(m);
      });
    }

    function draw(doc, id, answers) {
      var meeting = answers[0];
      if (!meeting || typeof meeting !== 'object' || Array.isArray(meeting)) kit.fail('the meeting could not be read.', 'bad-answer');
      var people = members(answers[1]);
      var status = kit.cleanLine(meeting.status).toLowerCase();
      var box = kit.el(doc, 'div', 'kit-rw-meeting');
      box.setAttribute('data-status', status || 'unknown');
      box.appendChild(kit.el(doc, 'strong', 'kit-rw-meeting-title', words(meeting.title) || 'Meeting'));
      var start = words(meeting.scheduled_start);
      var end = words(meeting.scheduled_end);
      if (start) {
        var span = kit.when(start) + (end ? ' \u2013 ' + kit.when(end) : '');
        box.appendChild(kit.el(doc, 'p', 'kit-rw-meeting-when', span));
      }
      box.appendChild(kit.el(doc, 'p', 'kit-rw-meeting-status', STATUS[status] || 'Not open'));
      var hostName = words(meeting.host_name) || words(meeting.host_email);
      var hostId = kit.cleanLine(meeting.host_member_id).toLowerCase();
      if (hostName) box.appendChild(kit.el(doc, 'p', 'kit-rw-meeting-host', 'Host: ' + hostName));
      var invited = people.filter(function (m) {
        return !hostId || kit.cleanLine(m.member_id).toLowerCase() !== hostId;
      });
      var named = invited.filter(function (m) {
        return words(m.display_name);
      });
      if (named.length) {
        var ul = kit.el(doc, 'ul', 'kit-rw-meeting-people');
        named.slice(0, MAX_NAMES).forEach(function (m) {
          var li = kit.el(doc, 'li', '', words(m.display_name));
          if (m.already_seated === true) {
            li.setAttribute('data-seated', 'yes');
            li.appendChild(kit.el(doc, 'span', 'kit-rw-meeting-seated', ' \u00B7 in the meeting'));
          }
          ul.appendChild(li);
        });
        box.appendChild(ul);
        if (named.length > MAX_NAMES) {
          var more = named.length - MAX_NAMES;
          box.appendChild(kit.el(doc, 'p', 'kit-rw-more', kit.count(more) + ' more ' + kit.plural(more, 'person', 'people') + ' not shown.'));
        }
      }
      if (JOIN[status]) {
        var join = kit.link(doc, '/meet/' + kit.segment(id), JOIN[status]);
        join.className = 'kit-rw-button kit-rw-meeting-join';
        box.appendChild(join);
      }
      return box;
    }

    return function (doc, data) {
      var id = kit.uuid(data && data.id);
      if (!id) kit.fail('it does not name a meeting.', 'bad-id');
      var path = '/meet/api/v1/meetings/' + kit.segment(id);
      var shown = kit.viewerBody(
        doc,
        function () {
          return kit.asViewer(path).then(function (meeting) {
            if (meeting.state !== 'ok') return meeting;
            // The directory only adds names: the invitation stands without it.
            return kit.asViewer(path + '/members/directory').then(function (dir) {
              return { state: 'ok', data: [meeting.data, dir.state === 'ok' ? dir.data : null] };
            });
          });
        },
        function (answers) {
          return draw(doc, id, answers);
        },
      );
      return { body: shown.body, title: typeof data.title === 'string' ? data.title : '' };
    };
  });
})();
