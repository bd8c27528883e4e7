// Writes addresses with many spellings of their hosts, one JSON line each:
// [address, href] where href is what Node's built-in URL parser makes of the
// address, or null when it refuses it. url_differential_test.cpp reads these
// lines and checks that the program's own parser agrees.
//
//   node url_differential.mjs [count] [seed]
//
// The output depends only on count and seed. Nothing here touches the network.

const count = Number(process.argv[2] ?? 6000);
let seed = Number(process.argv[3] ?? 20240611) >>> 0;

// mulberry32: small, seeded, good enough to spread the cases.
function random() {
  seed = (seed + 0x6d2b79f5) >>> 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const below = (n) => Math.floor(random() * n);
const chance = (p) => random() < p;
const pick = (items) => items[below(items.length)];

function randomCase(text) {
  return [...text].map((c) => (chance(0.5) ? c.toUpperCase() : c)).join("");
}

// ---------------------------------------------------------------------------
// Numbers as the IPv4 parser reads them

function number(value) {
  switch (below(7)) {
    case 0:
    case 1:
      return String(value);
    case 2:
      return "0" + value.toString(8);
    case 3:
      return pick(["0x", "0X"]) + randomCase(value.toString(16));
    case 4:
      return "0".repeat(1 + below(3)) + String(value); // leading zeros: octal, maybe not
    case 5:
      return pick(["0x", "0X"]) + "0".repeat(below(4)) + value.toString(16);
    default:
      return pick(["", "0", "0x", "00", "08", "09", "0x1g", "1a", "z", "0x100000000", "4294967296",
                   "99999999999999999999", "-1", "+1", "1e3", "0b1", "0o7"]);
  }
}

function octet() {
  return chance(0.5) ? pick([0, 1, 10, 127, 168, 172, 192, 254, 255, 256]) : below(300);
}

function ipv4Host() {
  const parts = chance(0.1) ? 5 : 1 + below(4);
  // The last part fills the octets the others leave.
  const lastLimit = 2 ** (8 * (5 - parts));
  const values = [];
  for (let i = 0; i < parts - 1; ++i) values.push(octet());
  const lead = pick([127, 10, 192, 0, 8, 100, 169, 172, 224]);
  if (values.length > 0 && chance(0.6)) values[0] = lead;
  const last = chance(0.7)
    ? (parts === 1 ? pick([0x7f000001, 0, 0x0a000001, 0xc0a80101, 0x08080808, 0xffffffff]) : below(lastLimit))
    : pick([lastLimit - 1, lastLimit, 1, 0]);
  values.push(last);
  let host = values.map(number).join(".");
  if (chance(0.25)) host += pick([".", "..", ". "]);
  return host;
}

// ---------------------------------------------------------------------------
// IPv6

function ipv6Host() {
  const pieces = [];
  for (let i = 0; i < 8; ++i) {
    pieces.push(chance(0.5) ? 0 : pick([1, 0xffff, 0xfe80, 0xfc00, 0x2001, 0xdb8, 0x64, 0xff9b, below(0x10000)]));
  }
  let text;
  const tail4 = chance(0.3);
  const count = tail4 ? 6 : 8;
  const written = pieces.slice(0, count).map((p) => {
    let h = p.toString(16);
    if (chance(0.1)) h = "0".repeat(1 + below(2)) + h;
    return chance(0.3) ? h.toUpperCase() : h;
  });
  if (chance(0.6)) {
    // Compress a run of pieces, not necessarily zeros, to see the parser refuse or fill.
    const start = below(count);
    const end = start + below(count - start + 1);
    text = written.slice(0, start).join(":") + "::" + written.slice(end).join(":");
  } else {
    text = written.join(":");
  }
  if (tail4) {
    const v4 = [octet(), octet(), octet(), octet()].map((o) => (chance(0.1) ? "0" + o : String(o)));
    text += (text.endsWith(":") ? "" : ":") + v4.join(".");
  }
  switch (below(12)) {
    case 0:
      text = text.replace(":", ":::");
      break;
    case 1:
      text += "%25eth0";
      break;
    case 2:
      text = text.replace("1", "%31");
      break;
    case 3:
      text = pick(["::", "::1", "::ffff:127.0.0.1", "::ffff:7f00:1", "::127.0.0.1", "1::", "::1:2:3:4:5:6:7",
                   "1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:8:9", "::1.2.3", "::1.2.3.4.5", "fe80::1", "fc00::",
                   "64:ff9b::10.0.0.1", "2001:db8::", "2002::1", "0:0:0:0:0:0:0:1", "1:0:0:2:0:0:0:3"]);
      break;
    default:
      break;
  }
  return chance(0.95) ? "[" + text + "]" : text;
}

// ---------------------------------------------------------------------------
// Domains

function label() {
  const alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-_";
  let s = "";
  const n = 1 + below(8);
  for (let i = 0; i < n; ++i) s += alphabet[below(alphabet.length)];
  return s;
}

// No right-to-left text: Node's parser leaves out the bidi rule of UTS #46
// that the Standard and the browser engines apply (url_host_test.cpp covers
// it).
function domainHost() {
  const labels = [];
  const n = 1 + below(4);
  for (let i = 0; i < n; ++i) {
    labels.push(chance(0.2)
      ? pick(["ß", "faß", "é", "münchen", "日本", "例え", "💩", "\u00ad", "a\u200db", "ａｂｃ",
              "ＥＸＡＭＰＬＥ",
              "xn--zca", "xn--ls8h", "xn--", "xn--a", "XN--ZCA", "ab--cd", "-a", "a-",
              "ﬀ", "Ⅻ", "ǅ", "\u0301a", "localhost", "10-0-0-1", "7f000001", "c0a80101"])
      : label());
  }
  if (chance(0.2)) labels.push(pick(["1", "0x1", "0x", "09", "255", "a1", "1a", "0xg", "example"]));
  return labels.join(pick([".", ".", ".", "。", "．"]));
}

// ---------------------------------------------------------------------------
// Spellings laid over a host

const FULL_WIDTH = (c) => String.fromCodePoint(c.codePointAt(0) - 0x21 + 0xff01);

function mutate(host) {
  let chars = [...host];
  if (chance(0.15)) {
    chars = chars.map((c) => {
      if (!/[0-9a-zA-Z.]/.test(c) || !chance(0.4)) return c;
      return c === "." ? pick(["．", "。", "｡"]) : FULL_WIDTH(c);
    });
  }
  if (chance(0.15)) {
    chars = chars.map((c) => (c.length === 1 && c.charCodeAt(0) < 0x80 && chance(0.3)
      ? "%" + randomCase(c.charCodeAt(0).toString(16).padStart(2, "0")) : c));
  }
  if (chance(0.1)) chars = chars.map((c) => (chance(0.5) ? c.toUpperCase() : c));
  if (chance(0.1)) chars.splice(below(chars.length + 1), 0, pick(["\t", "\n", "\r"]));
  if (chance(0.1)) {
    chars.splice(below(chars.length + 1), 0,
                 pick([" ", "%", "%25", "%zz", "%00", "%2f", "%3a", "@", "^", "|", "~", "*", "&", "!", "'", "<",
                       "\u0000", "\u007f", "\u00a0", "\u3000", "\ufffd", "\u00df", "%C3%9F", "%ef%bc%91", "\\"]));
  }
  return chars.join("");
}

function host() {
  const roll = below(10);
  if (roll < 5) return mutate(ipv4Host());
  if (roll < 7) return mutate(ipv6Host());
  return mutate(domainHost());
}

function address() {
  const h = host();
  if (chance(0.7)) return "http://" + h + "/";
  const scheme = pick(["http://", "https://", "HTTPS://", "HtTp://", "http:\\\\", "http:/", "http:", "http:///",
                       "ws://", "ftp://", "foo://", "file://", "sc:", "localhost:", "javascript:"]);
  const userinfo = chance(0.15) ? pick(["u@", "u:p@", "@", ":@", "u:@", ":p@", "a@b@", "%40@", "ü:ß@"]) : "";
  const port = chance(0.2) ? pick([":80", ":443", ":0080", ":65535", ":65536", ":", ":8a", ":0", ":21"]) : "";
  let rest = chance(0.3) ? pick(["/a/./b/../c", "/%2e%2E/x", "/ü?q=1 2#f g", "?x'y", "#`", "/C|/d", "\\a\\b",
                                 "/a b/{c}^", "/..", "/./"]) : "/";
  // Node writes "foo://h/.." as "foo://h" where the Standard keeps the
  // last "/" (url_host_test.cpp covers it).
  if (rest === "/.." && !/^(https?|wss?|ftp|file):/i.test(scheme)) rest = "/../";
  const lead = chance(0.1) ? pick([" ", "\u0000", "\t", "\u001f "]) : "";
  const trail = chance(0.1) ? pick([" ", "\n", "\u0001"]) : "";
  return lead + scheme + userinfo + h + port + rest + trail;
}

const lines = [];
for (let i = 0; i < count; ++i) {
  const input = address();
  let href = null;
  try {
    href = new URL(input).href;
  } catch {
    href = null;
  }
  lines.push(JSON.stringify([input, href]));
}
process.stdout.write(lines.join("\n") + "\n");
