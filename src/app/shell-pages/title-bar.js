"use strict";
(function () {
  const title = document.getElementById("title");
  function invoke(command, args) {
    return window.__tessalineInvoke ? window.__tessalineInvoke(command, args) : Promise.reject(new Error("no command channel"));
  }
  function call(args) { return invoke("title_bar", args); }
  window.titleBar = {
    show(state) {
      if (state && typeof state.title === "string") title.textContent = state.title;
      if (state && typeof state.lead === "number") {
        document.documentElement.style.setProperty("--lead", Math.max(8, state.lead) + "px");
      }
    },
    menu(x, y) { return call({ action: "machines", x: x, y: y }); },
    active(on) { document.body.classList.toggle("inactive", !on); },
  };
  // The bar moves the window: a press of the main button on the drag region
  // (not on a control inside it) starts the move, a double click maximises
  // the window or restores it.
  function onRegion(event) {
    const target = event.target instanceof Element ? event.target : null;
    if (!target || !target.closest("[data-drag-region]")) return false;
    return !target.closest("button, a, input, select, textarea, [role=button]");
  }
  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0 || event.detail > 1 || !onRegion(event)) return;
    invoke("plugin:window|start_dragging").catch(function () {});
  });
  document.addEventListener("dblclick", function (event) {
    if (event.button !== 0 || !onRegion(event)) return;
    invoke("plugin:window|internal_toggle_maximize").catch(function () {});
  });
})();
