// The family strip of a session head: folds the child sessions at rest,
// opens the list on a phone, remembers both per session in the tab's
// session storage, and keeps each child's dot and word in step with the
// session rail's rows (the rail's polls are its only source).
(function () {
  "use strict";

  if (window.morvaneKin) {
    window.morvaneKin.sync();
    return;
  }

  var mounted = null;
  var scheduled = false;

  var WORDS = { inturn: "busy", idle: "idle", background: "idle", observing: "idle", asleep: "asleep", closed: "closed" };

  function storageKey() {
    var path = window.location.pathname;
    var cut = path.lastIndexOf("/");
    return "tessaline.kin:" + (cut >= 0 ? path.slice(0, cut) : path);
  }

  function readState() {
    try {
      var text = window.sessionStorage.getItem(storageKey());
      var value = text ? JSON.parse(text) : null;
      return { rest: !!(value && value.rest === true), list: !!(value && value.list === true) };
    } catch (e) {
      return { rest: false, list: false };
    }
  }

  function writeState(nav) {
    try {
      window.sessionStorage.setItem(
        storageKey(),
        JSON.stringify({ rest: nav.hasAttribute("data-rest-open"), list: nav.hasAttribute("data-list-open") })
      );
    } catch (e) {
      // Storage refused: the strip works, it only forgets.
    }
  }

  function toggle(nav, name) {
    if (nav.hasAttribute(name)) {
      nav.removeAttribute(name);
    } else {
      nav.setAttribute(name, "");
    }
  }

  // The first class of the dot, in written order, that names a state.
  function dotState(dot) {
    if (!dot) return "idle";
    var names = (dot.getAttribute("class") || "").split(/\s+/);
    for (var i = 0; i < names.length; i++) {
      if (names[i].indexOf("rail-dot--") === 0) {
        var state = names[i].slice(10);
        if (WORDS.hasOwnProperty(state)) return state;
      }
    }
    return "idle";
  }

  function foldLabel(asleep, closed) {
    if (closed === 0) return asleep + " asleep";
    if (asleep === 0) return closed + " closed";
    return asleep + " asleep, " + closed + " closed";
  }

  function part(text) {
    var span = document.createElement("span");
    span.className = "detail__kin-part";
    span.textContent = text;
    return span;
  }

  function recount(nav) {
    var group = nav.querySelector("#kin-children");
    if (!group) return;
    var links = group.querySelectorAll(".detail__family-link");
    var counts = { needs: 0, busy: 0, idle: 0, asleep: 0, closed: 0 };
    var restAsleep = 0;
    var restClosed = 0;
    for (var i = 0; i < links.length; i++) {
      var link = links[i];
      var word = WORDS[dotState(link.querySelector(".rail-dot"))];
      counts[word] += 1;
      if (link.hasAttribute("data-kin-needs")) counts.needs += 1;
      if (link.hasAttribute("data-kin-rest")) {
        if (word === "closed") {
          restClosed += 1;
        } else {
          restAsleep += 1;
        }
      }
    }
    var parts = nav.querySelector(".detail__kin-parts");
    if (parts) {
      while (parts.children.length > 1) parts.removeChild(parts.lastElementChild);
      if (counts.needs > 0) parts.appendChild(part(counts.needs + (counts.needs === 1 ? " needs you" : " need you")));
      var order = ["busy", "idle", "asleep", "closed"];
      for (var j = 0; j < order.length; j++) {
        if (counts[order[j]] > 0) parts.appendChild(part(counts[order[j]] + " " + order[j]));
      }
    }
    var more = group.querySelector(".detail__kin-more");
    if (restAsleep + restClosed === 0) {
      if (more) more.parentNode.removeChild(more);
      nav.removeAttribute("data-rest-open");
      return;
    }
    if (!more) {
      more = document.createElement("button");
      more.type = "button";
      more.className = "detail__kin-more";
      more.setAttribute("aria-controls", "kin-children");
      group.appendChild(more);
    }
    var open = nav.hasAttribute("data-rest-open");
    more.setAttribute("aria-expanded", open ? "true" : "false");
    if (open) {
      more.textContent =
        "Hide " + (restAsleep === 0 ? "closed" : restClosed > 0 ? "asleep and closed" : "asleep");
    } else {
      more.textContent = foldLabel(restAsleep, restClosed);
    }
  }

  function mount(nav) {
    mounted = nav;
    var state = readState();
    if (state.rest) nav.setAttribute("data-rest-open", "");
    if (state.list) nav.setAttribute("data-list-open", "");
    var summary = nav.querySelector(".detail__kin-summary");
    if (summary && state.list) summary.setAttribute("aria-expanded", "true");
    nav.addEventListener("click", function (event) {
      var target = event.target;
      if (!target || !target.closest) return;
      if (target.closest(".detail__kin-more")) {
        toggle(nav, "data-rest-open");
        recount(nav);
        writeState(nav);
      } else if (target.closest(".detail__kin-summary")) {
        toggle(nav, "data-list-open");
        var button = nav.querySelector(".detail__kin-summary");
        if (button) button.setAttribute("aria-expanded", nav.hasAttribute("data-list-open") ? "true" : "false");
        writeState(nav);
      }
    });
  }

  function follow(nav) {
    var links = nav.querySelectorAll("#kin-children .detail__family-link");
    var rows = document.querySelectorAll("a.rail-row");
    for (var i = 0; i < links.length; i++) {
      var link = links[i];
      var href = link.getAttribute("href");
      var row = null;
      for (var j = 0; j < rows.length; j++) {
        if (rows[j].getAttribute("href") === href) {
          row = rows[j];
          break;
        }
      }
      if (!row) continue;
      var rowDot = row.querySelector(".rail-dot");
      var linkDot = link.querySelector(".rail-dot");
      if (rowDot && linkDot) linkDot.setAttribute("class", rowDot.getAttribute("class") || "");
      var rowWords = row.querySelector(".xkr-visually-hidden");
      var linkWords = link.querySelector(".xkr-visually-hidden");
      if (rowWords && linkWords) linkWords.textContent = rowWords.textContent;
      var needs = row.classList.contains("rail-row--attention");
      var state = dotState(rowDot);
      var stateWord = link.querySelector(".detail__kin-state");
      if (stateWord) stateWord.textContent = needs ? "needs you" : WORDS[state];
      if (needs) {
        link.setAttribute("data-kin-needs", "");
      } else {
        link.removeAttribute("data-kin-needs");
      }
      if ((state === "asleep" || state === "closed") && !needs) {
        link.setAttribute("data-kin-rest", "");
      } else {
        link.removeAttribute("data-kin-rest");
      }
    }
  }

  function sync() {
    var nav = document.querySelector("nav.detail__family[data-kin]");
    if (!nav) return;
    // A new strip (a session switch brought a new head) is mounted and then
    // follows the rail like one already here.
    if (nav !== mounted) mount(nav);
    follow(nav);
    recount(nav);
  }

  function schedule() {
    if (scheduled) return;
    scheduled = true;
    var run = function () {
      scheduled = false;
      sync();
    };
    if (window.requestAnimationFrame) {
      window.requestAnimationFrame(run);
    } else {
      window.setTimeout(run, 0);
    }
  }

  window.morvaneKin = { version: 1, sync: schedule };

  var first = document.querySelector("nav.detail__family[data-kin]");
  if (first) {
    mount(first);
    follow(first);
    recount(first);
  }
  // A settled swap is followed when it may have brought a strip or rail
  // rows: one that holds them, sits inside them, or has left the page (an
  // outer swap's old element). A live row of the conversation, the status
  // pill and every other swap beside them change neither.
  function touches(target, el) {
    return !!el && (target.contains(el) || el.contains(target));
  }

  document.addEventListener("htmx:afterSettle", function (event) {
    var target = event.target;
    if (
      target instanceof Element &&
      target.isConnected &&
      !touches(target, document.querySelector("nav.detail__family[data-kin]")) &&
      !touches(target, document.querySelector(".rail") || document.getElementById("rail-groups"))
    ) {
      return;
    }
    schedule();
  });
  document.addEventListener("tessaline:pane-enter", schedule);
  var rail = document.querySelector(".rail") || document.getElementById("rail-groups");
  if (rail && window.MutationObserver) {
    new MutationObserver(schedule).observe(rail, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ["class"],
    });
  }
})();
