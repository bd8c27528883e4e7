"use strict";
// The browser pane's bar. The app tells it everything through `paneBar`;
// every press goes to the app's `pane` command. Nothing here is kept that
// the app relies on: after a reload the app sends the whole state again.
(function () {
  const $ = (id) => document.getElementById(id);
  const body = document.body;
  const back = $("back");
  const forward = $("forward");
  const reload = $("reload");
  const form = $("go");
  const field = $("address");
  const agentLine = $("agent");
  const agentWho = $("agent-who");
  const appsOpen = $("apps-open");
  const outsideButton = $("outside");
  const windowButton = $("window");
  const besideButton = $("beside");
  const closeButton = $("close");
  const progress = $("progress");
  const well = $("tabs");
  const note = $("note");
  const noteSaid = $("note-said");
  const noteOpen = $("note-open");
  const ask = $("ask");
  const askSaid = $("ask-said");
  const askWhy = $("ask-why");
  const askAlways = $("ask-always");
  const askOnce = $("ask-once");
  const apps = $("apps");
  const appList = $("app-list");
  const appsSaid = $("apps-said");
  const appsWhy = $("apps-why");
  const appsCode = $("apps-code");
  const failed = $("failed");

  const ASK_ARMING_MS = 700;
  const OFFER_ARMING_MS = 600;
  const NOTE_MS = 12000;
  const OFFER_NOTE_MS = 30000;
  const TIGHT_BELOW = 120;

  let address = "";
  let question = null;
  let tabList = [];
  let noteSeq = 0;
  const saidMarkup = askSaid.innerHTML;
  const whyMarkup = askWhy.innerHTML;

  function text(value) {
    return typeof value === "string" ? value : "";
  }

  function showFailed(line) {
    failed.textContent = line;
    failed.hidden = line === "";
  }

  function send(action, addressText) {
    const invoke = typeof window.__tessalineInvoke === "function" ? window.__tessalineInvoke : null;
    if (!invoke) {
      showFailed("The browser could not reach Tessaline. Close it and open it again from the View menu.");
      return;
    }
    const args = { action: action };
    if (addressText !== undefined) args.address = addressText;
    invoke("pane", args).then(
      function () {
        showFailed("");
      },
      function (error) {
        const said = error && error.message !== undefined ? error.message : String(error);
        console.warn("pane " + action + " refused:" + said);
        showFailed("Tessaline did not do that (" + said + "). Try again, or open the page in your browser.");
      }
    );
  }

  // What the field and the tab names show of an address: an https address
  // as its host (with a port that is not the default), path and query,
  // without a leading "www."; any other address in full.
  function displayForm(url) {
    if (url === "" || url === "about:blank") return "";
    let parsed;
    try {
      parsed = new URL(url);
    } catch (e) {
      return url;
    }
    if (parsed.protocol !== "https:") return url;
    let shown = parsed.host + (parsed.pathname === "/" ? "" : parsed.pathname) + parsed.search;
    if (shown.startsWith("www.")) shown = shown.slice(4);
    return shown;
  }

  function editing() {
    return document.hasFocus() && document.activeElement === field;
  }

  function showAddress() {
    if (!editing()) field.value = displayForm(address);
  }

  // --- the tab strip ---

  function tabName(tab) {
    return text(tab.title) || displayForm(text(tab.url)) || "New tab";
  }

  function ownerLine(tab) {
    if (typeof tab.agent === "string") return "Opened by " + tab.agent + "’s agent";
    if (tab.using === true) return "In use by the session’s agent";
    return "";
  }

  function closeGlyph() {
    const ns = "http://www.w3.org/2000/svg";
    const svg = document.createElementNS(ns, "svg");
    svg.setAttribute("viewBox", "0 0 20 20");
    svg.setAttribute("aria-hidden", "true");
    const path = document.createElementNS(ns, "path");
    path.setAttribute("d", "M5.5 5.5l9 9M14.5 5.5l-9 9");
    svg.appendChild(path);
    return svg;
  }

  function fitTabs() {
    const width = well.getBoundingClientRect().width;
    well.classList.toggle("tight", width / Math.max(1, tabList.length) < TIGHT_BELOW);
  }

  function drawTabs() {
    const hadFocus = well.contains(document.activeElement);
    well.textContent = "";
    for (const tab of tabList) {
      const name = tabName(tab);
      const owner = ownerLine(tab);
      const element = document.createElement("div");
      element.className = "tab";
      element.id = "tab-" + tab.id;
      element.setAttribute("role", "tab");
      element.setAttribute("aria-selected", tab.front ? "true" : "false");
      element.tabIndex = tab.front ? 0 : -1;
      element.title = owner ? name + "\n" + owner : name;
      element.setAttribute(
        "aria-label",
        owner ? name + ", " + owner.charAt(0).toLowerCase() + owner.slice(1) : name
      );
      const cross = document.createElement("button");
      cross.type = "button";
      cross.className = "tab-close";
      cross.tabIndex = -1;
      cross.setAttribute("aria-label", "Close " + name);
      cross.appendChild(closeGlyph());
      cross.addEventListener("click", function (event) {
        event.stopPropagation();
        send("close-tab", String(tab.id));
      });
      element.appendChild(cross);
      if (typeof tab.agent === "string" || tab.using === true) {
        const dot = document.createElement("span");
        dot.className = "dot";
        dot.setAttribute("aria-hidden", "true");
        element.appendChild(dot);
      }
      const label = document.createElement("span");
      label.className = "tab-name";
      label.textContent = name;
      element.appendChild(label);
      element.addEventListener("click", function () {
        if (!tab.front) send("select-tab", String(tab.id));
      });
      well.appendChild(element);
    }
    if (hadFocus) {
      const front = well.querySelector('[aria-selected="true"]');
      if (front) front.focus();
    }
    fitTabs();
  }

  well.addEventListener("keydown", function (event) {
    const at = tabList.findIndex(function (tab) {
      return tab.front;
    });
    if (at < 0) return;
    let target = -1;
    if (event.key === "ArrowLeft") target = at - 1;
    else if (event.key === "ArrowRight") target = at + 1;
    else if (event.key === "Home") target = 0;
    else if (event.key === "End") target = tabList.length - 1;
    else return;
    if (target < 0 || target >= tabList.length || target === at) return;
    event.preventDefault();
    send("select-tab", String(tabList[target].id));
  });

  window.addEventListener("resize", fitTabs);

  // --- the question ---

  function setQuestion(q) {
    question = q && typeof q === "object" && q.id ? q : null;
    if (question && typeof question.said === "string") {
      askSaid.textContent = question.said;
      askWhy.textContent = text(question.why);
      askWhy.title = text(question.address) || text(question.why) || "";
    } else {
      askSaid.innerHTML = saidMarkup;
      askWhy.innerHTML = whyMarkup;
      askWhy.title = "";
    }
    askWhy.classList.toggle("kept", !!question && question.kept === true);
    if (question && typeof question.said !== "string") {
      $("ask-site").textContent = text(question.site);
      $("ask-who").textContent = text(question.channel) || "The agent";
    }
    const always = !!question && question.always === true;
    askAlways.hidden = !always;
    ask.classList.toggle("with-always", always);
    ask.hidden = !question;
    body.classList.toggle("asking", !!question);
    if (question) {
      // A press already on its way never answers a question not yet read.
      const id = question.id;
      askOnce.disabled = true;
      askAlways.disabled = true;
      setTimeout(function () {
        if (question && question.id === id) {
          askOnce.disabled = false;
          askAlways.disabled = false;
        }
      }, ASK_ARMING_MS);
    } else {
      askOnce.disabled = false;
      askAlways.disabled = false;
    }
  }

  function answer(action) {
    if (!question) return;
    if (action === "always-allow" && question.always !== true) return;
    const id = String(question.id);
    setQuestion(null);
    send(action, id);
  }

  // --- the note ---

  function setNote(n) {
    const given = !!n && typeof n === "object";
    note.hidden = !given;
    noteSaid.textContent = given ? text(n.text) : "";
    const offers = given && n.open === true;
    noteOpen.hidden = !offers;
    noteSeq = given && typeof n.seq === "number" ? n.seq : 0;
    if (!given) return;
    const seq = noteSeq;
    if (offers) {
      noteOpen.disabled = true;
      setTimeout(function () {
        if (noteSeq === seq) noteOpen.disabled = false;
      }, OFFER_ARMING_MS);
    }
    setTimeout(
      function () {
        if (noteSeq === seq && !note.hidden) send("dismiss-note", String(seq));
      },
      offers ? OFFER_NOTE_MS : NOTE_MS
    );
  }

  // --- the Apps drawer ---

  function setApps(state) {
    const open = !!state && typeof state === "object";
    apps.hidden = !open;
    apps.style.height = open && typeof state.height === "number" ? state.height + "px" : "";
    appsOpen.setAttribute("aria-expanded", open ? "true" : "false");
    body.classList.toggle("apps-on", open);
    appList.textContent = "";
    let said = "";
    let why = "";
    if (open) {
      if (state.loading) said = "Looking up your apps…";
      if (typeof state.opening === "string" && state.opening !== "") said = "Opening " + state.opening + "…";
      if (typeof state.said === "string") {
        said = state.said;
        why = [text(state.code), text(state.detail)]
          .filter(function (part) {
            return part !== "";
          })
          .join(": ");
      }
      for (const tile of Array.isArray(state.tiles) ? state.tiles : []) {
        const row = document.createElement("button");
        row.type = "button";
        row.id = "app-" + text(tile.slug);
        const name = document.createElement("span");
        name.className = "app-name";
        name.textContent = text(tile.label);
        const at = document.createElement("span");
        at.className = "app-at";
        at.textContent = text(tile.at);
        row.appendChild(name);
        row.appendChild(at);
        row.addEventListener("click", function () {
          send("open-app", text(tile.slug));
        });
        appList.appendChild(row);
      }
    }
    appsSaid.textContent = said;
    appsSaid.hidden = said === "";
    appsCode.textContent = why;
    appsWhy.hidden = why === "";
    appsWhy.open = false;
  }

  // --- what the app calls ---

  window.paneBar = {
    show(s) {
      s = s && typeof s === "object" ? s : {};
      address = text(s.url);
      back.disabled = !s.back;
      forward.disabled = !s.forward;
      reload.disabled = address === "";
      outsideButton.disabled = !(address.startsWith("http:") || address.startsWith("https:"));
      const loading = s.loading === true;
      reload.setAttribute("aria-label", loading ? "Stop loading" : "Reload");
      body.classList.toggle("loading", loading);
      const done = typeof s.progress === "number" ? s.progress : 0;
      progress.style.transform = "scaleX(" + (loading ? Math.max(0.08, done) : 1) + ")";
      showAddress();
      document.title = text(s.title) || "Browser";
    },
    empty(b) {
      body.classList.toggle("empty", !!b);
    },
    tabs(state) {
      tabList = state && Array.isArray(state.tabs) ? state.tabs : [];
      drawTabs();
    },
    tabShow(id, s) {
      const tab = tabList.find(function (each) {
        return each.id === id;
      });
      if (!tab) return;
      s = s && typeof s === "object" ? s : {};
      tab.url = text(s.url);
      tab.title = text(s.title);
      tab.loading = s.loading === true;
      drawTabs();
    },
    narrow(on) {
      body.classList.toggle("narrow", !!on);
      fitTabs();
    },
    place(p) {
      const own = !!(p && p.window);
      body.classList.toggle("own-window", own);
      if (own && typeof p.lead === "number" && isFinite(p.lead)) {
        document.documentElement.style.setProperty("--lead", Math.max(16, p.lead) + "px");
      }
      windowButton.hidden = own;
      besideButton.hidden = !own;
      closeButton.hidden = own;
    },
    active(on) {
      body.classList.toggle("inactive", !on);
    },
    agent(name) {
      const on = typeof name === "string" && name !== "";
      agentWho.textContent = on ? name : "";
      agentLine.hidden = !on;
      body.classList.toggle("agent-on", on);
      appsOpen.disabled = on;
      if (on) setApps(null);
    },
    ask: setQuestion,
    note: setNote,
    apps: setApps,
    focusAddress() {
      field.focus();
      field.select();
    },
    leaveAddress() {
      if (document.activeElement === field) field.blur();
    },
  };

  // --- presses ---

  back.addEventListener("click", function () {
    send("back");
  });
  forward.addEventListener("click", function () {
    send("forward");
  });
  reload.addEventListener("click", function () {
    send(body.classList.contains("loading") ? "stop" : "reload");
  });
  form.addEventListener("submit", function (event) {
    event.preventDefault();
    const typed = field.value.trim();
    if (typed === "") return;
    send("go", typed);
    field.blur();
  });
  field.addEventListener("focus", function () {
    // The window may take the keyboard a moment after the field did (the
    // page's focus comes later than the first keys typed): keys already in
    // the field stay as they are, neither replaced nor selected for the
    // next key to overwrite.
    if (field.value !== displayForm(address)) return;
    field.value = address;
    field.select();
  });
  field.addEventListener("blur", function () {
    field.value = displayForm(address);
  });
  field.addEventListener("keydown", function (event) {
    if (event.key === "Escape") {
      field.value = address;
      field.blur();
    }
  });
  window.addEventListener("blur", function () {
    if (document.activeElement === field) field.blur();
  });
  outsideButton.addEventListener("click", function () {
    send("outside");
  });
  appsOpen.addEventListener("click", function () {
    send(body.classList.contains("apps-on") ? "close-apps" : "apps");
  });
  $("apps-done").addEventListener("click", function () {
    send("close-apps");
  });
  $("settings-open").addEventListener("click", function () {
    send("settings");
  });
  windowButton.addEventListener("click", function () {
    send("window");
  });
  besideButton.addEventListener("click", function () {
    send("beside");
  });
  closeButton.addEventListener("click", function () {
    send("close");
  });
  $("agent-stop").addEventListener("click", function () {
    send("stop-agent");
  });
  $("new-tab").addEventListener("click", function () {
    send("new-tab");
  });
  askOnce.addEventListener("click", function () {
    if (!askOnce.disabled) answer("allow-once");
  });
  askAlways.addEventListener("click", function () {
    if (!askAlways.disabled) answer("always-allow");
  });
  $("ask-deny").addEventListener("click", function () {
    answer("deny");
  });
  $("note-ok").addEventListener("click", function () {
    send("dismiss-note", String(noteSeq));
  });
  noteOpen.addEventListener("click", function () {
    if (!noteOpen.disabled) send("note-open", String(noteSeq));
  });
})();
