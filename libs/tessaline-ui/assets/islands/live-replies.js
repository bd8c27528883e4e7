// The reply widgets' host on the pages that show replies (the session log
// and the chat view). After the page has loaded, and again 60 ms after any
// addition to the page that holds a widget block or a prompt:
//   1. draws the widget blocks of every reply (`.event__markdown`), never
//      those of a person's own message (`.chat-prompt__text`): at load
//      those of the whole page, after additions those in or around what
//      was added (a live row, the turns Load older draws);
//   2. tells each open decision the person's messages that follow it in the
//      page, so that a decision answered by typing folds to its answer;
//   3. once drawing and answering are done, or after 1 s, marks every
//      conversation that starts from its end (`.chat-scroll--from-end`)
//      with `data-replies-drawn`, which the page's sheet waits for before
//      showing one the page drew marked `data-replies-wait` (its replies
//      hold widget blocks), so the newest reply does not grow under the
//      reader.
// Needs islands/reply-widgets.js (loaded before it); without it the
// conversations are marked at once.
(function () {
  'use strict';
  if (window.tessalineLiveReplies) return;

  var SETTLE_MS = 60;
  var MARK_WITHIN_MS = 1000;
  var BLOCK = 'code[class*="language-widget:" i]';
  var PROMPT = '.chat-prompt__text, li.event--user_prompt .event__body--user';
  var MARKDOWN = '.event__markdown';

  var timer = null;
  // What was added since the last run, its blocks not yet drawn.
  var added = [];

  function markConversations() {
    document.querySelectorAll('.chat-scroll--from-end:not([data-replies-drawn])').forEach(function (el) {
      el.setAttribute('data-replies-drawn', '1');
    });
  }

  // The replies holding widget blocks in `roots` (a block itself among
  // them too), each once, leaving out a person's own messages.
  function replies(roots) {
    var found = [];
    var take = function (code) {
      if (code.closest('.chat-prompt__text')) return;
      var reply = code.closest(MARKDOWN);
      if (reply && found.indexOf(reply) < 0) found.push(reply);
    };
    roots.forEach(function (root) {
      if (root !== document && !root.isConnected) return;
      if (root.nodeType === 1 && root.matches(BLOCK)) take(root);
      root.querySelectorAll(BLOCK).forEach(take);
    });
    return found;
  }

  // A person's message as decisions read it: its words and its time.
  function message(el) {
    var time = '';
    var card = el.closest('.xkr-message');
    var stamp = card && card.querySelector('.xkr-message__timestamp');
    if (stamp) time = stamp.textContent.trim();
    if (!time) {
      var row = el.closest('li') || card;
      var rule = row && row.querySelector('.event__turn-rule-label');
      if (rule) time = rule.getAttribute('title') || '';
    }
    return { text: el.textContent || '', time: time };
  }

  function after(a, b) {
    return (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0 && !a.contains(b);
  }

  // Open decisions, grouped by their reply, get the messages that follow
  // that reply.
  function answerOpen(widgets) {
    var roots = [];
    document.querySelectorAll(MARKDOWN + ' [data-kit-rw="decision"]:not([data-kit-rw-answered])').forEach(function (d) {
      var root = d.closest(MARKDOWN);
      if (root && !root.closest('.chat-prompt__text') && roots.indexOf(root) < 0) roots.push(root);
    });
    if (roots.length === 0) return [];
    var prompts = Array.prototype.slice.call(document.querySelectorAll(PROMPT));
    return roots.map(function (root) {
      var later = prompts
        .filter(function (p) {
          return after(root, p);
        })
        .map(message);
      return widgets.answer(root, later);
    });
  }

  // Draws the blocks of the whole page, or (`roots` given) of those
  // elements.
  function run(roots) {
    timer = null;
    roots = Array.isArray(roots) ? roots : [document];
    var widgets = window.MorvaneReplyWidgets;
    if (!widgets || typeof widgets.upgrade !== 'function') {
      markConversations();
      return;
    }
    var waits = [];
    try {
      replies(roots).forEach(function (reply) {
        if (widgets.upgrade(reply) > 0) waits.push(widgets.whenDrawn(reply));
      });
    } catch (e) {
      // a failure of one block is drawn in place by the loader; nothing
      // here may stop the page
    }
    var pending = document.querySelector('.chat-scroll--from-end:not([data-replies-drawn])');
    var work = Promise.all(waits).then(function () {
      return Promise.all(answerOpen(widgets));
    });
    if (!pending) {
      work.catch(function () {});
      return;
    }
    if (waits.length === 0 && !document.querySelector(MARKDOWN + ' [data-kit-rw="decision"]:not([data-kit-rw-answered])')) {
      work.catch(function () {});
      markConversations();
      return;
    }
    var limit = setTimeout(markConversations, MARK_WITHIN_MS);
    work.then(
      function () {
        clearTimeout(limit);
        markConversations();
      },
      function () {
        clearTimeout(limit);
        markConversations();
      },
    );
  }

  function schedule() {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(function () {
      var roots = added;
      added = [];
      run(roots);
    }, SETTLE_MS);
  }

  function holdsWork(node) {
    if (node.nodeType !== 1) return false;
    if (node.matches(BLOCK) || node.matches(PROMPT)) return true;
    return node.querySelector(BLOCK + ', ' + PROMPT) !== null;
  }

  function watch() {
    new MutationObserver(function (records) {
      var work = false;
      for (var i = 0; i < records.length; i++) {
        var nodes = records[i].addedNodes;
        for (var k = 0; k < nodes.length; k++) {
          if (!holdsWork(nodes[k])) continue;
          added.push(nodes[k]);
          work = true;
        }
      }
      if (work) schedule();
    }).observe(document.documentElement, { childList: true, subtree: true });
  }

  function runWhole() {
    run();
  }

  window.tessalineLiveReplies = { version: 1, run: runWhole };
  watch();
  if (document.readyState === 'complete') run();
  else window.addEventListener('load', runWhole, { once: true });
})();
