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
    menu() { return call({ action: "menu" }); },
    active(on) { document.body.classList.toggle("inactive", !on); },
  };
  call({ action: "ready" }).then((state) => window.titleBar.show(state), () => {});
})();
