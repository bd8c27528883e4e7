// The "deploy" reply widget: one deploy of an app, followed live: its
// status in words, its step, its time, the last log lines and one action.
// The data is "app" (a UUID) and an optional "deployment" (a UUID; without
// it the newest deploy; only the app's 20 newest are found). While the
// deploy runs it asks again every 3 s (15 s in a hidden tab) and reads the
// log once per new step and once at the end; it stops when the deploy
// ends, after 45 minutes, after 5 failed asks in a row or on a refusal.
// Secrets in common shapes are hidden in the log lines.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var STATUS = {
    requested: 'Waiting to start',
    building: 'Building',
    built: 'Built, starting it next',
    deploying: 'Starting the app',
    live: 'Live',
    live_pending_tls: 'Live, certificate on its way',
    unhealthy: 'Live, but not answering well',
    failed: 'Failed',
  };
  var RUNNING = { requested: true, building: true, built: true, deploying: true, live_pending_tls: true };
  var NEWEST = 20;
  var LOG_LINES = 6;
  var EVERY_MS = 3000;
  var HIDDEN_EVERY_MS = 15000;
  var FOLLOW_MS = 45 * 60 * 1000;
  var MAX_FAILED = 5;

  // Secrets in the shapes logs commonly show them.
  var SECRETS = [
    [/\b(bearer|basic)\s+[A-Za-z0-9._~+\/=-]{8,}/gi, '$1 [hidden]'],
    [
      /\b([A-Za-z0-9_.-]*(?:password|passwd|pwd|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|auth|credential)[A-Za-z0-9_.-]*)(["']?\s*[:=]\s*)("[^"]*"?|'[^']*'?|[^\s"',;&]+)/gi,
      function (all, name, sep, value) {
        var quote = value.charAt(0) === '"' || value.charAt(0) === "'" ? value.charAt(0) : '';
        return name + sep + quote + '[hidden]' + quote;
      },
    ],
    [/(\/\/[^\/\s:@]+:)[^@\s\/]+@/g, '$1[hidden]@'],
    [/\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}/g, '[hidden]'],
    [/\b(?:sk|pk|rk)[-_](?:live|test|proj)?[-_]?[A-Za-z0-9]{16,}/g, '[hidden]'],
    [/\b(?:ghp|gho|ghu|ghs|ghr|github_pat|glpat|xox[abprs])[-_][A-Za-z0-9_-]{10,}/g, '[hidden]'],
    [/\b(?:AKIA|ASIA)[0-9A-Z]{16}\b/g, '[hidden]'],
    [/-----BEGIN [A-Z ]*PRIVATE KEY-----/g, '[hidden]'],
  ];

  function hide(line) {
    return SECRETS.reduce(function (s, rule) {
      return s.replace(rule[0], rule[1]);
    }, line);
  }

  host.define('deploy', function (kit) {
    function time(d, names) {
      for (var i = 0; i < names.length; i++) {
        var t = kit.cleanLine(d[names[i]]);
        if (t) return t;
      }
      return '';
    }

    // The deploy asked for (or the newest) among the app's 20 newest.
    function pick(detail, wanted) {
      var all = Array.isArray(detail.deployments) ? detail.deployments.filter(function (d) {
        return d && typeof d === 'object' && !Array.isArray(d);
      }) : [];
      var newest = all
        .map(function (d, i) {
          return { d: d, i: i, at: time(d, ['created_at', 'requested_at', 'started_at']) };
        })
        .sort(function (x, y) {
          return x.at === y.at ? x.i - y.i : x.at < y.at ? 1 : -1;
        })
        .slice(0, NEWEST)
        .map(function (x) {
          return x.d;
        });
      if (!wanted) return newest[0] || null;
      for (var i = 0; i < newest.length; i++) if (kit.cleanLine(newest[i].id).toLowerCase() === wanted) return newest[i];
      return null;
    }

    return function (doc, data) {
      var app = kit.uuid(data && data.app);
      if (!app) kit.fail('it does not name an app.', 'bad-id');
      var wanted = null;
      if (data.deployment !== undefined && data.deployment !== null) {
        wanted = kit.uuid(data.deployment);
        if (!wanted) kit.fail('it does not name a deploy.', 'bad-id');
      }
      var detailPath = '/api/apps/' + kit.segment(app) + '/detail';
      var logPath = '/apps/' + kit.segment(app) + '/logs/data?lines=10';
      var started = Date.now();
      var failedInRow = 0;
      var last = null; // the last good answer
      var lastStep = null;
      var lines = [];
      var timer = null;
      var stopped = false;
      var seen = false;
      var shown;

      function read() {
        return kit.asViewer(detailPath).then(function (r) {
          if (r.state !== 'ok') {
            if (r.state === 'failed') failedInRow += 1;
            if (r.state === 'failed' && last && failedInRow < MAX_FAILED) return { state: 'ok', data: last, again: true };
            return { state: r.state, stop: r.state !== 'failed' || failedInRow >= MAX_FAILED };
          }
          failedInRow = 0;
          var detail = r.data && typeof r.data === 'object' && !Array.isArray(r.data) ? r.data : {};
          var dep = pick(detail, wanted);
          var status = dep ? kit.cleanLine(dep.status).toLowerCase() : '';
          var running = !!RUNNING[status];
          var step = dep ? kit.cleanLine(dep.step) : '';
          var wantLog = dep && (step !== lastStep || !running);
          lastStep = step;
          var answer = { detail: detail, dep: dep, running: running };
          if (!wantLog) {
            last = answer;
            return { state: 'ok', data: answer, again: running };
          }
          return kit.asViewer(logPath, { as: 'text' }).then(function (log) {
            if (log.state === 'ok') {
              lines = kit
                .splitLines(kit.cut(String(log.data), kit.MAX_TEXT))
                .map(function (l) {
                  return kit.cut(hide(kit.clean(l).replace(/\t/g, ' ')), 300);
                })
                .filter(function (l) {
                  return l.trim() !== '';
                })
                .slice(-LOG_LINES);
            }
            last = answer;
            return { state: 'ok', data: answer, again: running };
          });
        });
      }

      function follow(result) {
        if (stopped) return;
        if (shown && shown.body.isConnected) seen = true;
        var gone = seen && shown && !shown.body.isConnected;
        if (gone || result.stop || !result.again || Date.now() - started >= FOLLOW_MS) {
          stopped = true;
          return;
        }
        var wait = document.visibilityState === 'hidden' ? HIDDEN_EVERY_MS : EVERY_MS;
        timer = setTimeout(function () {
          timer = null;
          shown.reload({ quiet: true });
        }, wait);
      }

      function draw(answer) {
        var detail = answer.detail;
        var dep = answer.dep;
        if (!dep) kit.fail(wanted ? 'this deploy is not among the app\u2019s 20 newest.' : 'the app has no deploys yet.', 'not-found');
        var box = kit.el(doc, 'div', 'kit-rw-deploy');
        var name = kit.cut(kit.cleanLine(detail.launchpad_display_name || detail.display_name || detail.app_name), 200);
        if (name) box.appendChild(kit.el(doc, 'strong', 'kit-rw-deploy-app', name));
        var status = kit.cleanLine(dep.status).toLowerCase();
        var word = STATUS[status] || kit.cut(kit.cleanLine(dep.status), 80) || 'Unknown';
        var line = kit.el(doc, 'p', 'kit-rw-deploy-status');
        line.setAttribute('data-status', status || 'unknown');
        line.setAttribute('data-following', answer.running && !stopped ? 'yes' : 'no');
        line.appendChild(kit.el(doc, 'span', 'kit-rw-deploy-dot'));
        line.appendChild(doc.createTextNode(word));
        box.appendChild(line);
        var step = kit.cut(kit.cleanLine(dep.step), 200);
        if (step) box.appendChild(kit.el(doc, 'p', 'kit-rw-deploy-step', step));
        var begun = time(dep, ['started_at', 'created_at', 'requested_at']);
        var ended = answer.running ? '' : time(dep, ['finished_at', 'ended_at', 'completed_at', 'updated_at']);
        if (begun || ended) {
          var when = (begun ? 'Started ' + kit.when(begun) : '') + (begun && ended ? ' \u00B7 ' : '') + (ended ? 'Ended ' + kit.when(ended) : '');
          box.appendChild(kit.el(doc, 'p', 'kit-rw-deploy-time', when));
        }
        if (lines.length) {
          var pre = kit.el(doc, 'pre', 'kit-rw-deploy-log');
          pre.setAttribute('tabindex', '0');
          pre.appendChild(kit.el(doc, 'code', '', lines.join('\n')));
          box.appendChild(pre);
        }
        var open = kit.link(doc, '/apps/' + kit.segment(app), 'See the app');
        open.classList.add('kit-rw-deploy-open');
        box.appendChild(open);
        return box;
      }

      shown = kit.viewerBody(
        doc,
        function () {
          if (timer) clearTimeout(timer);
          timer = null;
          stopped = false;
          return read().then(function (result) {
            follow(result);
            return result;
          });
        },
        draw,
      );
      return { body: shown.body, title: typeof data.title === 'string' ? data.title : '' };
    };
  });
})();
