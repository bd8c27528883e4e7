/*
 * tarnel-ui.js: the behaviours of the server-drawn markup components.
 *
 * An element opts in with data-xkr="<behaviour>". `TarnelUI.init(root)` binds
 * every such element under root (root included) once; a bound element is
 * marked data-xkr-init. The script binds the page on DOMContentLoaded, the
 * swapped element after every htmx swap, and the whole page again after an
 * htmx history restore. Scripts that insert markup themselves call
 * `TarnelUI.init(container)` afterwards.
 *
 * Behaviours: "alert-dialog-trigger", "alert-dialog", "dialog-trigger",
 * "dialog", "toast", "switch", "field-feedback". Plain script, no framework.
 */
(function () {
  "use strict";

  var UI = window.TarnelUI || {};
  window.TarnelUI = UI;
  UI.behaviors = UI.behaviors || {};

  /* ---- registry ------------------------------------------------------- */

  UI.attach = function (el) {
    if (!el || el.nodeType !== 1 || el.hasAttribute("data-xkr-init")) return;
    var behaviour = UI.behaviors[el.getAttribute("data-xkr")];
    if (typeof behaviour !== "function") return;
    behaviour(el);
    el.setAttribute("data-xkr-init", "");
  };

  UI.init = function (root) {
    root = root || document.body;
    if (!root || root.nodeType !== 1) return;
    if (root.hasAttribute("data-xkr")) UI.attach(root);
    var found = root.querySelectorAll("[data-xkr]");
    for (var i = 0; i < found.length; i++) UI.attach(found[i]);
  };

  // The element an htmx swap event is about: the request's target, or, when
  // that left the document (an outerHTML swap replaces it), the element the
  // event fired on, which is the new markup in its place.
  function swapTarget(event) {
    var target = event.detail && event.detail.target;
    if (target && target.isConnected) return target;
    return event.target;
  }

  document.addEventListener("htmx:afterSwap", function (event) {
    UI.init(swapTarget(event));
  });
  document.addEventListener("htmx:oobAfterSwap", function (event) {
    UI.init(swapTarget(event));
  });
  document.addEventListener("htmx:historyRestore", function () {
    var bound = document.querySelectorAll("[data-xkr-init]");
    for (var i = 0; i < bound.length; i++) bound[i].removeAttribute("data-xkr-init");
    UI.init(document.body);
  });

  // Elements that already carry listeners: a history restore clears the
  // marks, and an element that survived it must not get a second set.
  var wired = new WeakSet();
  function once(el) {
    if (wired.has(el)) return false;
    wired.add(el);
    return true;
  }

  /* ---- dialogs -------------------------------------------------------- */

  var openers = new WeakMap();

  var FOCUSABLE =
    'a[href], button:not([disabled]), input:not([type="hidden"]):not([disabled]), ' +
    "select:not([disabled]), textarea:not([disabled]), summary, " +
    '[tabindex]:not([tabindex="-1"])';

  function rendered(el) {
    return el.getClientRects().length > 0;
  }

  function focusables(dialog) {
    var all = dialog.querySelectorAll(FOCUSABLE);
    var out = [];
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      if (!rendered(el)) continue;
      if (el.closest("[inert]")) continue;
      if (window.getComputedStyle(el).visibility === "hidden") continue;
      out.push(el);
    }
    return out;
  }

  function bindTrigger(trigger) {
    if (!once(trigger)) return;
    trigger.addEventListener("click", function () {
      var id = trigger.getAttribute("data-target");
      var dialog = id ? document.getElementById(id) : null;
      if (!dialog || dialog.tagName !== "DIALOG" || typeof dialog.showModal !== "function") return;
      if (dialog.open) return;
      UI.init(dialog);
      openers.set(dialog, trigger);
      dialog.showModal();
      var first = dialog.querySelector("[autofocus]");
      if (first && typeof first.focus === "function") first.focus();
    });
  }

  function bindDialog(dialog, closesOnBackdrop) {
    if (!once(dialog)) return;
    dialog.addEventListener("click", function (event) {
      var target = event.target;
      var closer = target && target.closest ? target.closest("[data-xkr-close]") : null;
      if (closer && closer.closest("dialog") === dialog) {
        event.preventDefault();
        dialog.close();
        return;
      }
      if (closesOnBackdrop && target === dialog) {
        var r = dialog.getBoundingClientRect();
        var outside =
          event.clientX < r.left || event.clientX > r.right || event.clientY < r.top || event.clientY > r.bottom;
        if (outside) dialog.close();
      }
    });
    dialog.addEventListener("keydown", function (event) {
      if (event.key !== "Tab" || !dialog.open) return;
      var items = focusables(dialog);
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      var first = items[0];
      var last = items[items.length - 1];
      var active = document.activeElement;
      if (event.shiftKey && (active === first || !dialog.contains(active))) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || !dialog.contains(active))) {
        event.preventDefault();
        first.focus();
      }
    });
    dialog.addEventListener("close", function () {
      // A late close event of an earlier opening: the dialog is open again
      // and keeps its opener and the focus.
      if (dialog.open) return;
      var opener = openers.get(dialog);
      openers.delete(dialog);
      if (opener && opener.isConnected && rendered(opener)) opener.focus();
    });
  }

  UI.behaviors["alert-dialog-trigger"] = bindTrigger;
  UI.behaviors["dialog-trigger"] = bindTrigger;
  UI.behaviors["alert-dialog"] = function (el) {
    bindDialog(el, false);
  };
  UI.behaviors["dialog"] = function (el) {
    bindDialog(el, true);
  };

  /* ---- switch --------------------------------------------------------- */

  UI.behaviors["switch"] = function (button) {
    if (!once(button)) return;
    var value = null;
    for (var s = button.nextElementSibling; s; s = s.nextElementSibling) {
      if (s.classList.contains("xkr-switch__value")) {
        value = s;
        break;
      }
    }
    function flip() {
      if (button.hasAttribute("disabled")) return;
      var next = button.getAttribute("aria-checked") === "true" ? "false" : "true";
      button.setAttribute("aria-checked", next);
      if (value) value.value = next;
    }
    button.addEventListener("click", flip);
    button.addEventListener("keydown", function (event) {
      if (event.code !== "Space" && event.code !== "Enter") return;
      event.preventDefault();
      flip();
    });
    // The key's own activation would click the button a second time.
    button.addEventListener("keyup", function (event) {
      if (event.code === "Space" || event.code === "Enter") event.preventDefault();
    });
  };

  /* ---- toasts --------------------------------------------------------- */

  var DEFAULT_DURATION = 5000;

  // "0.15s" or "150ms" (the first of a list) in milliseconds.
  function cssTime(text) {
    var first = String(text || "").split(",")[0].trim();
    var n = parseFloat(first);
    if (!isFinite(n)) return 0;
    return /ms$/.test(first) ? n : n * 1000;
  }

  function reducedMotion() {
    return !!(window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches);
  }

  function dismiss(toast) {
    if (toast.hasAttribute("data-xkr-exiting")) return;
    toast.setAttribute("data-xkr-exiting", "");
    toast.classList.add("xkr-toast--exit");
    var style = window.getComputedStyle(toast);
    var duration = cssTime(style.animationDuration);
    var delay = cssTime(style.animationDelay);
    var removed = false;
    function remove() {
      if (removed) return;
      removed = true;
      toast.remove();
    }
    if (duration <= 0 || reducedMotion()) {
      remove();
      return;
    }
    toast.addEventListener("animationend", function (event) {
      if (event.target === toast) remove();
    });
    window.setTimeout(remove, duration + delay);
  }

  UI.behaviors["toast"] = function (toast) {
    if (!once(toast)) return;
    var close = toast.querySelector(".xkr-toast__close");
    if (close) {
      close.addEventListener("click", function () {
        dismiss(toast);
      });
    }
    var raw = toast.getAttribute("data-duration");
    var time = raw === null ? DEFAULT_DURATION : parseInt(raw, 10);
    if (!isFinite(time)) time = DEFAULT_DURATION;
    if (time > 0) {
      var timer = window.setTimeout(function () {
        dismiss(toast);
      }, time);
      // Once the pointer has been on the toast it stays until closed.
      toast.addEventListener("pointerenter", function () {
        window.clearTimeout(timer);
      });
      toast.addEventListener("mouseenter", function () {
        window.clearTimeout(timer);
      });
    }
  };

  var VARIANTS = { info: 1, success: 1, warning: 1, danger: 1 };

  // The markup of the server's toast, with every text as plain text.
  function drawToast(options) {
    options = options || {};
    var variant = VARIANTS[options.variant] ? options.variant : "info";
    var danger = variant === "danger";
    var duration = options.duration_ms === undefined || options.duration_ms === null ? DEFAULT_DURATION : options.duration_ms;
    var toast = document.createElement("div");
    toast.className = "xkr-toast xkr-toast--" + variant;
    toast.setAttribute("role", danger ? "alert" : "status");
    toast.setAttribute("aria-live", danger ? "assertive" : "polite");
    toast.setAttribute("data-xkr", "toast");
    toast.setAttribute("data-duration", String(Math.max(0, parseInt(duration, 10) || 0)));
    var title = document.createElement("div");
    title.className = "xkr-toast__title";
    title.textContent = options.title === undefined || options.title === null ? "" : String(options.title);
    toast.appendChild(title);
    if (options.description !== undefined && options.description !== null) {
      var description = document.createElement("div");
      description.className = "xkr-toast__description";
      description.textContent = String(options.description);
      toast.appendChild(description);
    }
    var close = document.createElement("button");
    close.type = "button";
    close.className = "xkr-toast__close";
    close.setAttribute("aria-label", "Dismiss");
    close.textContent = "\u00D7";
    toast.appendChild(close);
    return toast;
  }

  UI.toast = function (options) {
    var viewport = document.getElementById("xkr-toast-viewport");
    if (!viewport) {
      console.warn("Toast viewport not found. Call tarnel_ui::primitives::toast::viewport() in your page.");
      return null;
    }
    var toast = drawToast(options);
    viewport.appendChild(toast);
    UI.init(viewport);
    return toast;
  };

  UI.sonner = function (options) {
    var viewport = document.querySelector(".xkr-sonner");
    if (!viewport) {
      console.warn("Sonner viewport not found. Call tarnel_ui::primitives::sonner::viewport(position) in your page.");
      return null;
    }
    var toast = drawToast(options);
    viewport.appendChild(toast);
    UI.init(viewport);
    return toast;
  };

  window.addEventListener("xkr:sonner-toast", function (event) {
    UI.sonner(event.detail);
  });

  /* ---- field feedback ------------------------------------------------- */

  var FIELD = ".xkr-field, .xkr-radio-group";
  var messageCounter = 0;

  function words(text) {
    return String(text || "")
      .split(/\s+/)
      .filter(function (w) {
        return w !== "";
      });
  }

  function own(field, el) {
    return el.parentElement && el.parentElement.closest(FIELD) === field;
  }

  function fieldControls(field) {
    var id = field.getAttribute("data-field-control");
    if (!id) {
      var label = field.querySelector("label[for]");
      if (label) id = label.getAttribute("for");
    }
    var named = id ? document.getElementById(id) : null;
    if (named && field.contains(named)) {
      if (named.type === "radio" && named.name) {
        var radios = field.querySelectorAll('input[type="radio"]');
        var same = [];
        for (var r = 0; r < radios.length; r++) if (radios[r].name === named.name) same.push(radios[r]);
        return same;
      }
      return [named];
    }
    var all = field.querySelectorAll("input, select, textarea");
    var mine = [];
    for (var i = 0; i < all.length; i++) if (own(field, all[i])) mine.push(all[i]);
    return mine;
  }

  function feedback(field) {
    var lines = field.querySelectorAll(".xkr-field__error, .xkr-field__description");
    var ids = [];
    var errors = 0;
    for (var i = 0; i < lines.length; i++) {
      var line = lines[i];
      if (!own(field, line)) continue;
      var isError = line.classList.contains("xkr-field__error");
      if (isError && line.textContent.trim() === "") continue;
      if (!line.id) {
        messageCounter += 1;
        line.id = "xkr-field-message-" + messageCounter;
      }
      if (isError) errors += 1;
      ids.push(line.id);
    }
    var invalid = errors > 0;
    var controls = fieldControls(field);
    for (var c = 0; c < controls.length; c++) {
      var control = controls[c];
      var ours = words(control.getAttribute("data-xkr-field-links"));
      var linked = [];
      words(control.getAttribute("aria-describedby"))
        .filter(function (w) {
          return ours.indexOf(w) < 0;
        })
        .concat(ids)
        .forEach(function (w) {
          if (linked.indexOf(w) < 0) linked.push(w);
        });
      if (linked.length) control.setAttribute("aria-describedby", linked.join(" "));
      else control.removeAttribute("aria-describedby");
      control.setAttribute("data-xkr-field-links", ids.join(" "));
      if (invalid) {
        control.setAttribute("aria-invalid", "true");
        control.setAttribute("data-xkr-field-invalid", "");
      } else if (control.hasAttribute("data-xkr-field-invalid")) {
        control.removeAttribute("aria-invalid");
        control.removeAttribute("data-xkr-field-invalid");
      }
    }
    field.classList.toggle("xkr-field--invalid", invalid);
    if (invalid) field.setAttribute("data-invalid", "true");
    else field.removeAttribute("data-invalid");
  }

  UI.behaviors["field-feedback"] = feedback;

  document.addEventListener("htmx:afterSettle", function (event) {
    var target = swapTarget(event);
    if (!target || target.nodeType !== 1) return;
    var around = target.closest('[data-xkr="field-feedback"]');
    if (around) feedback(around);
    var inside = target.querySelectorAll('[data-xkr="field-feedback"][data-xkr-init]');
    for (var i = 0; i < inside.length; i++) feedback(inside[i]);
  });

  /* ---- first binding -------------------------------------------------- */

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", function () {
      UI.init(document.body);
    });
  } else {
    UI.init(document.body);
  }
})();
