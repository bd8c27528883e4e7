"use strict";
(function () {
  const title = document.getElementById("title");
  function call(args) {
    return window.__tessalineInvoke ? window.__tessalineInvoke("title_bar", args) : Promise.reject(new Error("no command channel"));
  }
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
})();
