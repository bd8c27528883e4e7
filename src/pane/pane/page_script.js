;
// The agent's page script: the body of an asynchronous function run in the
// script world "tessaline-agent", after "const args = {...}". The page's own
// scripts cannot see its globals or change the prototypes it calls; it sees
// the page's document. It answers the JSON text of one answer object and
// never reads the value of a password, one-time-code or card field.
const MAX_TEXT = 60000;
const MAX_ITEMS = 300;
const CANDIDATES =
  "a[href], button, input, select, textarea, [role=button], [role=link], [contenteditable=true], summary";
const world = globalThis;
if (!Array.isArray(world.__tessalineRefs)) world.__tessalineRefs = [];
if (!(world.__tessalinePasswords instanceof WeakSet)) world.__tessalinePasswords = new WeakSet();

const failure = (text) => new Error(text);
const oneSpace = (text) => String(text).replace(/\s+/g, " ");
const attr = (el, name) => {
  const value = el.getAttribute(name);
  return value === null ? "" : value;
};
const typeAttr = (el) => (attr(el, "type") || "text").toLowerCase();
const typeProp = (el) => String(el.type || "").toLowerCase();
const tokens = (el) => attr(el, "autocomplete").toLowerCase().split(/\s+/).filter((t) => t !== "");
const isLetter = (c) => c !== undefined && c >= "a" && c <= "z";

function kind(el) {
  const tag = el.tagName.toLowerCase();
  const role = el.getAttribute("role");
  if (tag === "a") return "link";
  if (tag === "button" || role === "button") return "button";
  if (tag === "select") return "choice";
  if (tag === "textarea") return "text field";
  if (tag === "input") {
    const t = typeAttr(el);
    if (t === "submit" || t === "button" || t === "reset" || t === "image") return "button";
    if (t === "checkbox") return "checkbox";
    if (t === "radio") return "radio";
    if (t === "password") return "password field";
    return "field (" + t + ")";
  }
  if (el.isContentEditable) return "text field";
  return role || tag;
}

function pageSays(el) {
  for (const name of ["aria-label", "title", "placeholder"]) {
    const value = attr(el, name);
    if (value.trim() !== "") return value;
  }
  const labels = el.labels;
  if (labels && labels.length > 0) {
    const text = labels[0].innerText || "";
    if (text.trim() !== "") return text;
  }
  for (const name of ["name", "alt"]) {
    const value = attr(el, name);
    if (value.trim() !== "") return value;
  }
  return "";
}

function label(el) {
  let own = "";
  if (el.tagName === "INPUT") {
    const t = typeProp(el);
    if (t === "submit" || t === "button" || t === "reset") own = el.value || "";
  } else if (el.tagName !== "SELECT" && el.tagName !== "TEXTAREA") {
    own = el.innerText || "";
  }
  own = own.trim();
  const text = own !== "" ? own : pageSays(el);
  return oneSpace(text).trim().slice(0, 120);
}

const phrase = (el) => kind(el) + ' "' + label(el) + '"';

function secret(el) {
  if (attr(el, "type").toLowerCase() === "password") return true;
  return tokens(el).some(
    (t) =>
      t === "one-time-code" || t === "current-password" || t === "new-password" || /^cc-[a-z-]+$/.test(t),
  );
}

// A password word counts unless it stands directly between two letters.
function namesPassword(text) {
  for (const word of ["password", "passwd", "pwd", "passcode"]) {
    let at = text.indexOf(word);
    while (at !== -1) {
      if (!(isLetter(text[at - 1]) && isLetter(text[at + word.length]))) return true;
      at = text.indexOf(word, at + 1);
    }
  }
  return false;
}

function passwordField(el) {
  if (world.__tessalinePasswords.has(el)) return true;
  let found = el.tagName === "INPUT" && attr(el, "type").toLowerCase() === "password";
  if (!found) {
    const t = tokens(el);
    found = t.includes("current-password") || t.includes("new-password");
  }
  if (!found) {
    const joined = ["name", "id", "placeholder", "aria-label"].map((name) => attr(el, name)).join(" ");
    found = namesPassword(joined.toLowerCase());
  }
  if (found) world.__tessalinePasswords.add(el);
  return found;
}

function find(target) {
  const t = target === null || target === undefined ? "" : String(target);
  const trimmed = t.trim();
  if (/^[0-9]+$/.test(trimmed)) {
    const el = world.__tessalineRefs[Number(trimmed) - 1];
    if (!el || !el.isConnected) {
      throw failure("no_target: number " + t + " is not on the page any more; read the page again for new numbers");
    }
    return el;
  }
  let el = null;
  try {
    el = document.querySelector(t);
  } catch (e) {
    throw failure("bad_selector: " + t.slice(0, 80) + " is not a CSS selector");
  }
  if (!el) throw failure("no_target: nothing on the page matches " + t.slice(0, 80));
  return el;
}

function visible(el) {
  const box = el.getBoundingClientRect();
  if (box.width === 0 && box.height === 0) return false;
  const style = getComputedStyle(el);
  return style.visibility !== "hidden" && style.display !== "none";
}

function read() {
  const refs = [];
  const items = [];
  for (const el of document.querySelectorAll(CANDIDATES)) {
    if (items.length >= MAX_ITEMS) break;
    if (el.disabled === true || !visible(el)) continue;
    if (el.tagName === "INPUT" && typeProp(el) === "hidden") continue;
    refs.push(el);
    let line = "[" + refs.length + "] " + phrase(el);
    if (el.tagName === "A") line += " -> " + el.href;
    if ((el.tagName === "INPUT" || el.tagName === "TEXTAREA") && !passwordField(el) && !secret(el)) {
      const value = String(el.value || "");
      if (value !== "") line += ' = "' + value.slice(0, 80) + '"';
    }
    if (el.tagName === "INPUT" && (typeProp(el) === "checkbox" || typeProp(el) === "radio")) {
      line += el.checked ? " (on)" : " (off)";
    }
    items.push(line);
  }
  world.__tessalineRefs = refs;
  let text = document.body ? document.body.innerText : "";
  if (text.length > MAX_TEXT) text = text.slice(0, MAX_TEXT) + "\n[… page text cut at 60000 characters]";
  return { ok: true, url: location.href, title: document.title, text: text, items: items };
}

function bringIntoView(el) {
  el.scrollIntoView({ block: "center", inline: "nearest" });
  if (typeof el.focus === "function") el.focus();
}

function press(el) {
  bringIntoView(el);
  el.click();
  return { ok: true, said: "Pressed " + phrase(el) + "." };
}

function type(el) {
  if (passwordField(el)) {
    throw failure("password_field: " + phrase(el) + " is a password field; the person types passwords themselves");
  }
  bringIntoView(el);
  const text = args.text === null || args.text === undefined ? "" : String(args.text);
  if (el.tagName === "INPUT") {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, text);
  } else if (el.tagName === "TEXTAREA") {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(el, text);
  } else if (el.isContentEditable) {
    el.textContent = text;
  } else {
    throw failure("not_a_field: " + phrase(el) + " does not take typing");
  }
  el.dispatchEvent(new Event("input", { bubbles: true }));
  el.dispatchEvent(new Event("change", { bubbles: true }));
  let said = "Typed " + text.length + " characters into " + phrase(el) + ".";
  if (args.submit === true) {
    const form = el.form;
    if (form && typeof form.requestSubmit === "function") {
      form.requestSubmit();
      said += " Submitted its form.";
    } else {
      for (const name of ["keydown", "keypress", "keyup"]) {
        el.dispatchEvent(
          new KeyboardEvent(name, { key: "Enter", code: "Enter", keyCode: 13, which: 13, bubbles: true }),
        );
      }
      said += " Pressed Return (the field has no form).";
    }
  }
  return { ok: true, said: said };
}

function answer() {
  const op = args.op;
  if ((op === "click" || op === "type") && typeof args.origin === "string" && args.origin !== location.origin) {
    return {
      ok: false,
      error: "page_changed: the page moved to another address before the agent could act; read it again",
    };
  }
  try {
    if (op === "read") return read();
    if (op === "title") return { ok: true, url: location.href, title: document.title };
    if (op === "click") return press(find(args.target));
    if (op === "check") return { ok: true, password: passwordField(find(args.target)) };
    if (op === "type") return type(find(args.target));
    return { ok: false, error: "unknown_op: " + String(op) };
  } catch (e) {
    return { ok: false, error: e && e.message !== undefined ? String(e.message) : String(e) };
  }
}

return JSON.stringify(answer());
