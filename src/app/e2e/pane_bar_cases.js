// The browser bar's cases, run inside the bar's page by pane_bar_check on
// the paused page clock (`__clock`). What the page sends reaches the check's
// `pane` command; `probe` reads it back, refuses the next command, takes a
// screenshot, and ends the run with the findings.
(function () {
  "use strict";
  if (location.href.indexOf("pane-bar.html") < 0) return;
  const failures = [];
  let passed = 0;
  const invoke = (command, args) => window.__tessalineInvoke(command, args);
  const $ = (id) => document.getElementById(id);
  const check = (ok, what) => {
    if (ok) passed += 1;
    else failures.push(what);
  };
  // Objects compare by their members, whatever their order.
  const canonical = (value) =>
    JSON.stringify(value, (key, v) =>
      v && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort()) : v
    );
  const same = (got, want, what) =>
    check(canonical(got) === canonical(want), what + ": got " + JSON.stringify(got) + ", want " + JSON.stringify(want));
  // What the page sent since the last look; the probe is answered after
  // every command sent before it.
  const sent = () => invoke("probe", { take: true });
  const realWait = (ms) => new Promise((resolve) => window.__realSetTimeout(resolve, ms));
  const shown = (id) => !$(id).hidden && getComputedStyle($(id)).display !== "none";

  async function displayForms() {
    const rows = [
      ["https://www.example.com/", "example.com"],
      ["https://example.com/", "example.com"],
      ["https://example.com:8443/a/b?x=1#top", "example.com:8443/a/b?x=1"],
      ["https://example.com:443/a", "example.com/a"],
      ["https://www.example.com/path", "example.com/path"],
      ["http://www.example.com/", "http://www.example.com/"],
      ["about:blank", ""],
      ["", ""],
      ["not an address", "not an address"],
      ["data:text/plain,x", "data:text/plain,x"],
    ];
    for (const [url, want] of rows) {
      paneBar.show({ url: url, title: "", loading: false, progress: 0, back: false, forward: false });
      same($("address").value, want, "the field shows " + url);
      paneBar.tabs({ tabs: [{ id: 1, front: true, agent: null, using: false, url: url, title: "", loading: false }], full: false });
      same($("tab-1").querySelector(".tab-name").textContent, want || "New tab", "the tab name of " + url);
    }
  }

  async function showState() {
    paneBar.show({ url: "https://example.com/a", title: "A page", loading: true, progress: 0, back: true, forward: false });
    check(!$("back").disabled && $("forward").disabled, "back and forward follow the page");
    check(!$("reload").disabled && !$("outside").disabled, "reload and outside are on for an https page");
    same($("reload").getAttribute("aria-label"), "Stop loading", "reload's label while loading");
    check(document.body.classList.contains("loading"), "the body is loading");
    same($("progress").style.transform, "scaleX(0.08)", "the progress line starts at 8 %");
    same(document.title, "A page", "the document's title");
    $("reload").click();
    paneBar.show({ url: "https://example.com/a", title: "", loading: true, progress: 0.5, back: true, forward: false });
    same($("progress").style.transform, "scaleX(0.5)", "the progress line at half");
    paneBar.show({ url: "https://example.com/a", title: "", loading: false, progress: 1, back: false, forward: true });
    same($("reload").getAttribute("aria-label"), "Reload", "reload's label when idle");
    same($("progress").style.transform, "scaleX(1)", "the progress line when idle");
    same(document.title, "Browser", "an empty title");
    $("reload").click();
    same(await sent(), [{ action: "stop" }, { action: "reload" }], "reload sends stop while loading, reload after");
    paneBar.show({ url: "about:blank" });
    check($("reload").disabled === false && $("outside").disabled, "outside is off for about:blank");
    paneBar.show({});
    check($("reload").disabled && $("outside").disabled && $("back").disabled, "an empty state turns the buttons off");
  }

  async function typing() {
    await invoke("probe", { focus: true });
    for (let i = 0; i < 200 && !document.hasFocus(); i++) await realWait(25);
    check(document.hasFocus(), "the bar's page has the focus");
    paneBar.show({ url: "https://www.example.com/start" });
    paneBar.focusAddress();
    same(document.activeElement && document.activeElement.id, "address", "focusAddress focuses the field");
    same($("address").value, "https://www.example.com/start", "the field shows the full address while editing");
    same([$("address").selectionStart, $("address").selectionEnd], [0, 29], "the field's text is selected");
    // The page's own focus coming after the first key typed (the window
    // taking the keyboard late) leaves the key where it is.
    $("address").value = "1";
    $("address").setSelectionRange(1, 1);
    $("address").dispatchEvent(new FocusEvent("focus"));
    same($("address").value, "1", "a late focus leaves the typed key");
    same([$("address").selectionStart, $("address").selectionEnd], [1, 1], "a late focus selects nothing");
    $("address").value = "half typed";
    paneBar.show({ url: "https://other.example/" });
    same($("address").value, "half typed", "show() leaves typed text alone");
    $("address").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    check(document.activeElement !== $("address"), "Escape leaves the field");
    same($("address").value, "other.example", "after Escape the field shows the display form");
    paneBar.focusAddress();
    $("address").value = "  example.org  ";
    $("go").requestSubmit();
    same(await sent(), [{ action: "go", address: "example.org" }], "Enter sends the trimmed text");
    check(document.activeElement !== $("address"), "Enter leaves the field");
    paneBar.focusAddress();
    $("address").value = "   ";
    $("go").requestSubmit();
    same(await sent(), [], "Enter with only spaces sends nothing");
    paneBar.leaveAddress();
    check(document.activeElement !== $("address"), "leaveAddress leaves the field");
  }

  async function questions() {
    paneBar.ask({ id: "12", site: "example.com", channel: "Fixing the build", always: true });
    check(shown("ask") && document.body.classList.contains("asking"), "the question shows");
    same($("ask-site").textContent, "example.com", "the site in the default question");
    same($("ask-who").textContent, "Fixing the build", "the asking session");
    check(shown("ask-always") && $("ask").classList.contains("with-always"), "Always allow shows when always is true");
    check($("ask-once").disabled && $("ask-always").disabled && !$("ask-deny").disabled, "the answers start disarmed, Deny never");
    $("ask-once").click();
    __clock.tick(699);
    check($("ask-once").disabled, "Allow once is still off at 699 ms");
    $("ask-once").click();
    same(await sent(), [], "a press within 700 ms answers nothing");
    __clock.tick(1);
    check(!$("ask-once").disabled && !$("ask-always").disabled, "the answers arm at 700 ms");
    $("ask-always").click();
    same(await sent(), [{ action: "always-allow", address: "12" }], "Always allow sends the id as text");
    check(!shown("ask") && !document.body.classList.contains("asking"), "an answered question goes at once");

    paneBar.ask({ id: "13", site: "example.com", channel: "", always: false });
    same($("ask-who").textContent, "The agent", "an empty channel reads The agent");
    check(!shown("ask-always"), "no Always allow without always true");
    $("ask-deny").click();
    same(await sent(), [{ action: "deny", address: "13" }], "Deny works at once");

    paneBar.ask({ id: "14", site: "example.com", channel: "x" });
    __clock.tick(700);
    $("ask-always").click();
    same(await sent(), [], "always-allow is never sent for a question without always");
    paneBar.ask({ id: "15", site: "example.com", channel: "x", always: true });
    __clock.tick(500);
    paneBar.ask({ id: "16", site: "example.com", channel: "x", always: true });
    __clock.tick(200);
    check($("ask-once").disabled, "an older question's timer does not arm a newer one");
    __clock.tick(500);
    check(!$("ask-once").disabled, "the newer question arms at its own 700 ms");
    $("ask-once").click();
    same(await sent(), [{ action: "allow-once", address: "16" }], "Allow once answers the newer question");

    paneBar.ask({
      id: "17",
      site: "morvane.example",
      channel: "s",
      said: "Let the agent read this morvane.example page?",
      why: "s asks for this one action. Morvane pages ask every time. What it reads stays in this session’s history.",
      kept: true,
      always: false,
    });
    same($("ask-said").textContent, "Let the agent read this morvane.example page?", "a question's own words");
    check($("ask-why").classList.contains("kept"), "a kept reason is marked");
    same($("ask-why").title, $("ask-why").textContent, "the tooltip is the reason without an address");
    paneBar.narrow(true);
    check(shown("ask-why"), "a kept reason stays in the narrow layout");
    paneBar.ask({
      id: "18",
      site: "example.com",
      channel: "s",
      said: "Let the agent open example.com? An agent has seen Morvane pages in this browser.",
      why: "Full address: https://example.com/x",
      address: "https://example.com/x",
      always: false,
    });
    same($("ask-why").title, "https://example.com/x", "the tooltip is the address");
    check(!shown("ask-why"), "a reason that is not kept hides in the narrow layout");
    paneBar.narrow(false);
    paneBar.ask({ id: "19", site: "example.com", channel: "" });
    check($("ask-site") !== null && $("ask-site").textContent === "example.com", "the default question comes back");
    paneBar.ask(null);
    check(!shown("ask"), "ask(null) takes the question down");
    paneBar.ask({ site: "no id" });
    check(!shown("ask"), "a question without an id counts as none");
  }

  async function notes() {
    paneBar.note({ text: "This browser holds 8 tabs at most. Close one (⌘W), then try again.", seq: 5, open: false });
    check(shown("note") && !shown("note-open"), "a note without an offer");
    __clock.tick(11999);
    same(await sent(), [], "the note stays until 12 s");
    __clock.tick(1);
    same(await sent(), [{ action: "dismiss-note", address: "5" }], "the note's timer at 12 s");

    paneBar.note({ text: "Open example.com in a new tab?", seq: 6, open: true });
    check(shown("note-open") && $("note-open").disabled, "an offer starts disarmed");
    $("note-open").click();
    __clock.tick(599);
    check($("note-open").disabled, "the offer is still off at 599 ms");
    __clock.tick(1);
    check(!$("note-open").disabled, "the offer arms at 600 ms");
    same(await sent(), [], "a press on the disarmed offer sends nothing");
    __clock.tick(12000);
    same(await sent(), [], "an offer outlives 12 s");
    __clock.tick(30000 - 12600 - 1);
    same(await sent(), [], "an offer stays until 30 s");
    __clock.tick(1);
    same(await sent(), [{ action: "dismiss-note", address: "6" }], "an offer's timer at 30 s");

    paneBar.note({ text: "first", seq: 7, open: false });
    __clock.tick(6000);
    paneBar.note({ text: "second", seq: 8, open: false });
    __clock.tick(6000);
    same(await sent(), [], "a replaced note is not dismissed by its old timer");
    __clock.tick(6000);
    same(await sent(), [{ action: "dismiss-note", address: "8" }], "the newer note's own timer");
    paneBar.note({ text: "third", seq: 9, open: true });
    __clock.tick(600);
    $("note-open").click();
    $("note-ok").click();
    same(await sent(), [{ action: "note-open", address: "9" }, { action: "dismiss-note", address: "9" }], "the note's presses carry its number");
    paneBar.note(null);
    check(!shown("note"), "note(null) hides the note");
    __clock.tick(60000);
    same(await sent(), [], "no timer outlives a cleared note");
  }

  async function tabs() {
    const tab = (id, extra) => Object.assign({ id: id, front: false, agent: null, using: false, url: "", title: "", loading: false }, extra);
    paneBar.tabs({
      tabs: [
        tab(1, { front: true, using: true, url: "https://www.example.com/", title: "" }),
        tab(2, { agent: "Fixing", title: "Docs" }),
        tab(3),
      ],
      full: false,
    });
    same($("tab-1").getAttribute("aria-label"), "example.com, in use by the session’s agent", "a used front tab's label");
    same($("tab-1").title, "example.com\nIn use by the session’s agent", "a used front tab's tooltip");
    same($("tab-2").getAttribute("aria-label"), "Docs, opened by Fixing’s agent", "an agent's tab");
    same($("tab-3").getAttribute("aria-label"), "New tab", "a blank tab");
    // The strip is a landmark of its own, named as the bar beside it is.
    same($("strip").getAttribute("aria-label"), "Browser tabs", "the tab strip's name");
    check($("tab-1").querySelector(".dot") && $("tab-2").querySelector(".dot") && !$("tab-3").querySelector(".dot"), "the accent dots");
    same([$("tab-1").tabIndex, $("tab-2").tabIndex], [0, -1], "only the front tab is in the focus order");
    check(!$("tabs").classList.contains("tight"), "three tabs are not tight");
    $("tab-1").click();
    $("tab-2").click();
    $("tab-3").querySelector(".tab-close").click();
    same(await sent(), [{ action: "select-tab", address: "2" }, { action: "close-tab", address: "3" }], "tab presses");
    $("tab-1").focus();
    const key = (name) => $("tab-1").dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
    check(!key("ArrowRight"), "a key that selects prevents its default");
    key("End");
    check(key("ArrowLeft") && key("Home"), "a key whose target is the front tab or outside does nothing");
    same(await sent(), [{ action: "select-tab", address: "2" }, { action: "select-tab", address: "3" }], "the keys select");
    paneBar.tabShow(3, { url: "https://example.org/x", title: "", loading: true });
    same($("tab-3").querySelector(".tab-name").textContent, "example.org/x", "tabShow renames a tab");
    paneBar.tabShow(9, { url: "https://nowhere.example/" });
    check($("tab-9") === null, "tabShow for an unknown tab does nothing");
    check(document.activeElement === $("tab-1"), "the front tab keeps the focus after a redraw");
    const eight = [];
    for (let id = 1; id <= 8; id++) eight.push(tab(id, { front: id === 1 }));
    paneBar.tabs({ tabs: eight, full: true });
    check($("tabs").classList.contains("tight"), "eight tabs in a narrow pane are tight");
    paneBar.tabs({ tabs: eight.slice(0, 2), full: false });
    check(!$("tabs").classList.contains("tight"), "two tabs are not");
    paneBar.tabs({});
    same($("tabs").children.length, 0, "tabs without a list draws none");
  }

  async function layout() {
    paneBar.place({ window: true, lead: 3 });
    same(document.documentElement.style.getPropertyValue("--lead"), "16px", "lead 3 gives 16 points");
    check(!shown("window") && shown("beside") && !shown("close"), "the own window's buttons");
    check(document.body.classList.contains("own-window"), "own-window class");
    paneBar.place({ window: true, lead: 92.5 });
    same(document.documentElement.style.getPropertyValue("--lead"), "92.5px", "a lead beyond the window's buttons");
    paneBar.place({ window: true, lead: null });
    same(document.documentElement.style.getPropertyValue("--lead"), "92.5px", "a null lead keeps the last");
    paneBar.place({ window: false });
    check(shown("window") && !shown("beside") && shown("close"), "beside the chat");
    paneBar.empty(true);
    check(shown("empty"), "the empty line");
    paneBar.empty(false);
    check(!shown("empty"), "no empty line for a page");
    paneBar.active(false);
    check(document.body.classList.contains("inactive"), "an inactive window");
    paneBar.active(true);
    paneBar.narrow(true);
    check(document.body.classList.contains("narrow"), "narrow");
    paneBar.narrow(false);
  }

  async function agentAndApps() {
    paneBar.apps({ tiles: [{ slug: "wiki", label: "Wiki", at: "wiki.example" }], said: "Could not open", code: "pane_x", detail: "why" });
    check(shown("apps") && document.body.classList.contains("apps-on"), "the drawer opens");
    same($("apps-open").getAttribute("aria-expanded"), "true", "Apps is expanded");
    same($("apps-code").textContent, "pane_x: why", "the details");
    $("app-wiki").click();
    same(await sent(), [{ action: "open-app", address: "wiki" }], "an app row");
    $("apps-open").click();
    same(await sent(), [{ action: "close-apps" }], "Apps closes an open drawer");
    paneBar.agent("");
    check(!shown("agent") && !document.body.classList.contains("agent-on"), "an empty name is no agent");
    paneBar.agent("Fixing the build");
    check(shown("agent") && $("agent").textContent.startsWith("Fixing the build is using this browser"), "the agent line");
    check($("apps-open").disabled && !shown("apps"), "Apps is off and the drawer closed while an agent drives");
    $("agent-stop").click();
    same(await sent(), [{ action: "stop-agent" }], "Stop");
    paneBar.agent(null);
    check(!shown("agent") && !$("apps-open").disabled, "the agent line goes");
  }

  async function refusals() {
    await invoke("probe", { refuse: "the browser bar named no tab: send the tab's number in address" });
    $("new-tab").click();
    await sent();
    check(shown("failed"), "a refusal shows");
    same(
      $("failed").textContent,
      "Tessaline did not do that (the browser bar named no tab: send the tab's number in address). Try again, or open the page in your browser.",
      "the refusal's line"
    );
    $("settings-open").click();
    same(await sent(), [{ action: "settings" }], "the next press goes through");
    check(!shown("failed"), "an accepted command empties the line");
  }

  async function shoot(name) {
    await invoke("probe", { shot: name });
    for (let i = 0; i < 400 && !(await invoke("probe", { taken: name })); i++) await realWait(25);
  }

  async function pictures() {
    paneBar.place({ window: false });
    paneBar.tabs({
      tabs: [
        { id: 1, front: true, agent: null, using: true, url: "https://www.example.com/", title: "Example Domain", loading: false },
        { id: 2, front: false, agent: "Fixing the build", using: false, url: "https://docs.example.org/", title: "Docs", loading: false },
      ],
      full: false,
    });
    paneBar.empty(false);
    paneBar.show({ url: "https://www.example.com/", title: "Example Domain", loading: true, progress: 0.4, back: true, forward: false });
    paneBar.agent(null);
    paneBar.note({ text: "This tab was used by an agent on Morvane, so it stays on Morvane. Open example.org in a new tab?", seq: 20, open: true });
    paneBar.ask({ id: "30", site: "example.com", channel: "Fixing the build", always: true });
    __clock.tick(700);
    for (const theme of ["light", "dark"]) {
      document.documentElement.setAttribute("data-theme", theme);
      await shoot("pane-bar-" + theme);
    }
    paneBar.ask(null);
    paneBar.note(null);
    paneBar.agent("Fixing the build");
    for (const theme of ["light", "dark"]) {
      document.documentElement.setAttribute("data-theme", theme);
      await shoot("pane-bar-agent-" + theme);
    }
    document.documentElement.removeAttribute("data-theme");
    await sent();
  }

  async function run() {
    for (const part of [displayForms, showState, typing, questions, notes, tabs, layout, agentAndApps, refusals, pictures]) {
      try {
        await part();
      } catch (error) {
        failures.push(part.name + " threw " + (error && error.stack ? error.stack : String(error)));
      }
    }
    await invoke("probe", { done: { failures: failures, passed: passed } });
  }

  window.addEventListener("load", () => {
    run();
  });
})();
