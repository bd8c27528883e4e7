// Loopback pages for the browser pane's end-to-end cases and its benchmark:
// a page with a link that opens in a new tab and a download link, the page
// that link opens, a page whose top is one strong colour (`/top`: what covers
// it is seen in its pixels), a file served as an attachment, a page of about 1 MB, a
// page that sets two cookies kept for a day (`/cookie/set`) and one that
// shows the names of the cookies its request carried (`/cookie`). Listens
// on 127.0.0.1 at a port the system picks and writes the port to the file
// named by argv[2]; ends on SIGTERM.
//
//   node pane_pages.mjs PORT_FILE
import http from "node:http";
import fs from "node:fs";

const page = (title, body) =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>` +
  `<style>body{font:16px sans-serif;margin:24px}a{display:block;margin:12px 0}</style></head><body>${body}</body></html>`;

const big = (() => {
  const row = "<p>" + "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ".repeat(8) + "</p>\n";
  const rows = Math.ceil((1 << 20) / row.length);
  return page("Loopback big", "<h1>A page of about one megabyte</h1>\n" + row.repeat(rows));
})();

const pages = {
  "/one": page(
    "Loopback one",
    '<h1>Loopback one</h1><a href="/two" target="_blank">Open two in a new tab</a><a href="/file.bin">Download file</a>'
  ),
  "/two": page("Loopback two", "<h1>Loopback two</h1><p>Opened from a link with a target.</p>"),
  "/big": big,
  "/top": `<!doctype html><html><head><meta charset="utf-8"><title>Loopback top</title>` +
    `<style>html,body{margin:0;background:#1f6f8b;color:#fff;font:16px sans-serif}h1{margin:0;padding:240px 24px 0}</style>` +
    `</head><body><h1>Loopback top</h1></body></html>`,
};

const server = http.createServer((request, response) => {
  const path = new URL(request.url, "http://127.0.0.1").pathname;
  if (path === "/file.bin") {
    response.writeHead(200, {
      "Content-Type": "application/octet-stream",
      "Content-Disposition": 'attachment; filename="file.bin"',
    });
    response.end(Buffer.alloc(64 * 1024, 7));
    return;
  }
  if (path === "/cookie/set") {
    response.writeHead(200, {
      "Content-Type": "text/html; charset=utf-8",
      "Cache-Control": "no-store",
      "Set-Cookie": ["keep=1; Max-Age=86400; Path=/", "gone=1; Max-Age=86400; Path=/"],
    });
    response.end(page("Loopback cookie set", '<h1>Loopback cookie set</h1><p>Two cookies: keep and gone.</p><a href="/cookie">See the cookies</a>'));
    return;
  }
  if (path === "/cookie") {
    const names = (request.headers.cookie || "")
      .split(";")
      .map((pair) => pair.split("=")[0].trim())
      .filter((name) => /^[A-Za-z0-9_-]+$/.test(name))
      .sort();
    const sent = names.length === 0 ? "none" : names.join(" ");
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
    response.end(page("Loopback cookie", `<h1>Loopback cookie</h1><p>Cookies sent: ${sent}</p>`));
    return;
  }
  const body = pages[path];
  if (body === undefined) {
    response.writeHead(404, { "Content-Type": "text/plain" });
    response.end("not here");
    return;
  }
  response.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
  response.end(body);
});
server.listen(0, "127.0.0.1", () => {
  fs.writeFileSync(process.argv[2], String(server.address().port));
});
process.on("SIGTERM", () => server.close(() => process.exit(0)));
