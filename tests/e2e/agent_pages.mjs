// Loopback pages an agent drives in the browser pane's end-to-end case and
// its benchmark: a form, a sign-in page with a password field, a redirect,
// a page that opens a window, a page that asks for the pointer, and a page
// of 5,000 controls and about 1 MB of text. Listens at the address given
// (127.0.0.2 counts as public in the tests) on a port the system picks and
// writes the port to the file named by argv[2]; ends on SIGTERM.
//
//   node agent_pages.mjs PORT_FILE [HOST]
import http from "node:http";
import fs from "node:fs";

const page = (title, body) =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>` +
  `<style>body{font:16px sans-serif;margin:24px}</style></head><body>${body}</body></html>`;

const controls = (() => {
  let body = "<h1>Many controls</h1>\n";
  for (let i = 1; i <= 5000; i++) body += `<button>Control ${i}</button>\n`;
  const row = "<p>" + "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ".repeat(8) + "</p>\n";
  body += row.repeat(Math.ceil((1 << 20) / row.length));
  return page("Many controls", body);
})();

const pages = {
  "/form": page(
    "Form",
    '<h1>Search</h1><form action="/result" method="get"><input name="q" placeholder="Search words">' +
      "<button>Search</button></form>",
  ),
  "/login": page(
    "Sign in",
    '<h1>Sign in</h1><form action="/result"><input name="user" placeholder="User">' +
      '<input type="password" name="secret"><button>Sign in</button></form>',
  ),
  "/opener": page(
    "Opener",
    '<h1>Opener</h1><button onclick="window.open(\'/form\')">Open a window</button>',
  ),
  "/pointer": page(
    "Pointer",
    '<h1>Pointer</h1><canvas id="c" width="200" height="100"></canvas>' +
      '<button onclick="document.getElementById(\'c\').requestPointerLock()">Lock</button>',
  ),
  "/controls": controls,
};

const server = http.createServer((request, response) => {
  const url = new URL(request.url, "http://127.0.0.1");
  if (url.pathname === "/redirect") {
    response.writeHead(302, { Location: "/form" });
    response.end();
    return;
  }
  if (url.pathname === "/result") {
    const words = url.searchParams.get("q") ?? "";
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
    response.end(page("Result", `<h1>Result</h1><p id="words">You searched for ${words.replace(/[<&]/g, "")}</p>`));
    return;
  }
  const body = pages[url.pathname];
  if (body === undefined) {
    response.writeHead(404, { "Content-Type": "text/plain" });
    response.end("not here");
    return;
  }
  response.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
  response.end(body);
});
server.listen(0, process.argv[3] ?? "127.0.0.2", () => {
  fs.writeFileSync(process.argv[2], String(server.address().port));
});
process.on("SIGTERM", () => server.close(() => process.exit(0)));
