"use strict";
(function () {
  const NO_BRIDGE = "Settings could not reach Tessaline. Close this window and open Settings again.";
  const $ = (id) => document.getElementById(id);
  const page = $("page");
  const keep = $("keep");
  const keepNote = $("keep-note");
  const keepNoteText = keepNote.textContent;
  const clear = $("clear");
  const said = $("said");
  const why = $("why");
  const code = $("code");
  const list = $("site-list");
  const none = $("sites-none");
  const unread = $("sites-unread");

  let sentHeight = 0;
  let shown = true;
  let writing = false;
  let wanted = null;

  function call(action, value) {
    const invoke = window.__tessalineInvoke;
    if (typeof invoke !== "function") return Promise.reject(NO_BRIDGE);
    const args = { action: action };
    if (value !== undefined) args.value = String(value);
    try {
      return Promise.resolve(invoke("settings", args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function textOf(error) {
    if (typeof error === "string") return error || NO_BRIDGE;
    if (error && typeof error.message === "string" && error.message) return error.message;
    return NO_BRIDGE;
  }

  function say(text, bad) {
    said.textContent = text;
    said.hidden = text === "";
    said.classList.toggle("bad", !!bad);
    if (!bad) {
      why.hidden = true;
      code.textContent = "";
    }
  }

  function failed(error) {
    const text = textOf(error);
    const cut = text.indexOf("\n\n");
    say(cut < 0 ? text : text.slice(0, cut), true);
    code.textContent = cut < 0 ? "" : text.slice(cut + 2);
    why.open = false;
    why.hidden = cut < 0;
    fit();
  }

  function fit() {
    const height = Math.ceil(page.getBoundingClientRect().height);
    if (height !== 0 && height !== sentHeight) {
      sentHeight = height;
      call("fit", height).catch(function () {});
    }
  }

  function row(site) {
    const li = document.createElement("li");
    const name = document.createElement("span");
    name.className = "site-name";
    name.textContent = site;
    const remove = document.createElement("button");
    remove.className = "btn";
    remove.type = "button";
    remove.id = "remove-" + site;
    remove.textContent = "Remove";
    remove.setAttribute("aria-label", "Remove " + site);
    remove.addEventListener("click", function () {
      remove.disabled = true;
      call("remove-site", site).then(
        function (state) {
          say(site + " was removed. The agent asks again before it presses or types there.", false);
          show(state);
        },
        function (error) {
          remove.disabled = false;
          failed(error);
        });
    });
    li.append(name, remove);
    return li;
  }

  function show(state) {
    if (!state || typeof state !== "object" || Array.isArray(state)) return;
    shown = state.keep_cookies !== false;
    keep.setAttribute("aria-checked", shown ? "true" : "false");
    const memory = state.memory_store === true;
    keep.disabled = memory;
    keepNote.textContent = memory
      ? "On this version of macOS the browser forgets cookies and site data each time you quit."
      : keepNoteText;
    list.replaceChildren();
    const sites = Array.isArray(state.sites) ? state.sites : null;
    unread.hidden = sites !== null;
    if (sites) {
      for (const site of sites) if (typeof site === "string") list.append(row(site));
    }
    none.hidden = !(list.children.length === 0 && unread.hidden);
    fit();
  }

  function load() {
    return call("state").then(show, function (error) {
      unread.hidden = false;
      none.hidden = true;
      failed(error);
    });
  }

  function write() {
    if (wanted === null) return;
    const value = wanted;
    wanted = null;
    writing = true;
    call("keep-cookies", value ? "true" : "false").then(
      function (state) {
        writing = false;
        if (wanted !== null) return write();
        show(state);
        say(value ? "The browser keeps cookies and site data after you quit."
                  : "The browser forgets cookies and site data each time you quit.", false);
      },
      function (error) {
        writing = false;
        if (wanted !== null) return write();
        load();
        failed(error);
      });
  }

  keep.addEventListener("click", function () {
    shown = !shown;
    keep.setAttribute("aria-checked", shown ? "true" : "false");
    keep.disabled = false;
    wanted = shown;
    if (!writing) write();
  });

  clear.addEventListener("click", function () {
    say("", false);
    call("clear-data").catch(failed);
  });

  // Escape and Ctrl+W (Command-W on the Mac) close the window, as its close
  // button does: the keys of a preferences window. A key a control used
  // for itself (an open list, a field's own Escape) stays with it.
  document.addEventListener("keydown", function (event) {
    if (event.defaultPrevented || event.isComposing || event.altKey || event.shiftKey) return;
    const shortcut = event.ctrlKey || event.metaKey;
    const escape = event.key === "Escape" && !shortcut;
    const closeKey = shortcut && !(event.ctrlKey && event.metaKey) && (event.key === "w" || event.key === "W");
    if (!escape && !closeKey) return;
    event.preventDefault();
    call("close").catch(failed);
  });

  window.settingsPage = {
    refresh: load,
    cleared() {
      say("The browser’s cookies and site data are cleared.", false);
      load();
    },
    failed: failed,
  };

  window.addEventListener("focus", load);
  if (typeof ResizeObserver === "function") new ResizeObserver(fit).observe(page);
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(fit, fit);
  load();
})();
