"use strict";
(function () {
  const where = document.getElementById("where");
  const whereName = document.getElementById("where-name");
  const name = document.getElementById("name");
  const note = document.getElementById("note");
  function bridge() {
    return typeof window.__tessalineInvoke === "function" ? window.__tessalineInvoke : null;
  }
  window.titleBar = {
    show(s) {
      s = s || {};
      const words = typeof s.text === "string" && s.text !== "" ? s.text : "Tessaline";
      whereName.textContent = words;
      name.textContent = words;
      where.hidden = !s.menu;
      name.hidden = !!s.menu;
      where.setAttribute("aria-label", s.menu ? words + ", switch machine" : words);
      where.title = s.menu ? "Switch machine" : "";
      if (typeof s.lead === "number" && isFinite(s.lead)) {
        document.documentElement.style.setProperty("--lead", Math.max(8, s.lead) + "px");
      }
      const line = typeof s.note === "string" ? s.note : "";
      note.textContent = line;
      note.hidden = line === "";
      document.title = words;
    },
    menu(open) { where.setAttribute("aria-expanded", open ? "true" : "false"); },
    active(on) { document.body.classList.toggle("inactive", !on); },
  };
  where.addEventListener("click", function () {
    const invoke = bridge();
    if (!invoke) {
      console.warn("title bar: the app cannot be reached; reopen Tessaline");
      return;
    }
    const box = where.getBoundingClientRect();
    invoke("title_bar", { action: "machines", x: Math.round(box.left), y: Math.round(box.bottom + 4) })
      .catch(function (error) {
        console.warn("title bar: the machine menu did not open:", error);
        window.titleBar.menu(false);
      });
  });
  // The row moves the window: a press of the main button on the row (not on
  // a control inside it) starts the move, a double click maximises the
  // window or restores it.
  function onRegion(event) {
    const target = event.target instanceof Element ? event.target : null;
    if (!target || !target.closest("[data-drag-region]")) return false;
    return !target.closest("button, a, input, select, textarea, [role=button]");
  }
  function windowCommand(command) {
    const invoke = bridge();
    if (invoke) invoke(command).catch(function () {});
  }
  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0 || event.detail > 1 || !onRegion(event)) return;
    windowCommand("plugin:window|start_dragging");
  });
  document.addEventListener("dblclick", function (event) {
    if (event.button !== 0 || !onRegion(event)) return;
    windowCommand("plugin:window|internal_toggle_maximize");
  });
})();
