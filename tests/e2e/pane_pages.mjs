// Loopback pages for the browser pane's end-to-end case and its benchmark:
// a page with a link that opens in a new tab and a download link, the page
// that link opens, a file served as an attachment, and a page of about
// 1 MB. Listens on 127.0.0.1 at a port the system picks and writes the port
// to the file named by argv[2]; ends on SIGTERM.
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
