#!/usr/bin/env bash
# Heap blocks the server allocates per request, counted by valgrind's DHAT
# tool on bench/http_server_bench: one keep-alive connection sends the same
# request FEW times in one run and MANY times in another, each request sent
# once the answer before it is read whole; the difference of the two runs'
# block counts over the difference of their requests leaves out the start,
# the connection and the stop. The cases: the small answer from memory
# (`/file`), the embedded page file (`/static/ASSET`) and its 304 for a
# matching If-None-Match, each request carrying what wrk's does (a Host
# field) and, for the 304, the ETag the first answer gave.
#
#   bench/request_heap_blocks.sh [BUILD_DIR]   # default build-release
#
# Settings (environment): FEW (200), MANY (1200), ASSET (htmx.min.js).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build-release}
FEW=${FEW:-200}
MANY=${MANY:-1200}
ASSET=${ASSET:-htmx.min.js}
server_bin="$BUILD_DIR/bench/http_server_bench"
[[ -x $server_bin ]] || {
  echo "request_heap_blocks: no $server_bin (build the http_server_bench target)" >&2
  exit 1
}
command -v valgrind >/dev/null || {
  echo "request_heap_blocks: valgrind is not installed" >&2
  exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Sends `count` requests for `path` on one connection, reading each answer
# whole; with `etag` set to "yes", each carries the ETag of a first answer
# (not counted) as If-None-Match.
drive() {
  python3 - "$1" "$2" "$3" "$4" <<'EOF'
import socket, sys
port, path, count, etag = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4] == "yes"
s = socket.create_connection(("127.0.0.1", port))
pending = b""
def answer():
    global pending
    while b"\r\n\r\n" not in pending:
        more = s.recv(65536)
        if not more:
            raise SystemExit("connection closed")
        pending += more
    head, _, pending = pending.partition(b"\r\n\r\n")
    fields = {}
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        fields[name.strip().lower()] = value.strip()
    length = int(fields.get(b"content-length", b"0")) if not head.startswith(b"HTTP/1.1 304") else 0
    while len(pending) < length:
        more = s.recv(65536)
        if not more:
            raise SystemExit("connection closed")
        pending += more
    pending = pending[length:]
    return fields
base = b"GET " + path.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1:" + str(port).encode() + b"\r\n"
request = base + b"\r\n"
if etag:
    s.sendall(request)
    tag = answer()[b"etag"]
    request = base + b"If-None-Match: " + tag + b"\r\n\r\n"
for _ in range(count):
    s.sendall(request)
    answer()
s.close()
EOF
}

# The blocks DHAT counted over a whole server run serving `count` requests.
blocks_for() {
  local path=$1 count=$2 etag=$3
  valgrind --tool=dhat --dhat-out-file=/dev/null "$server_bin" 0 128 1 >"$tmp/out" 2>"$tmp/err" &
  local pid=$!
  for _ in $(seq 600); do
    grep -q listening "$tmp/out" 2>/dev/null && break
    sleep 0.1
  done
  local port
  port=$(awk '/listening/ {print $2}' "$tmp/out")
  drive "$port" "$path" "$count" "$etag"
  kill -INT "$pid"
  wait "$pid" || true
  awk '/Total:/ {gsub(",", "", $0); for (i = 1; i <= NF; ++i) if ($(i + 1) == "blocks") print $i}' "$tmp/err"
}

printf '%-28s %s\n' "case" "heap blocks per request"
for case in "small answer|/file|no" "page file|/static/$ASSET|no" "304 of the page file|/static/$ASSET|yes"; do
  IFS='|' read -r name path etag <<<"$case"
  few=$(blocks_for "$path" "$FEW" "$etag")
  many=$(blocks_for "$path" "$MANY" "$etag")
  printf '%-28s %s\n' "$name" "$(python3 -c "print(f'{($many - $few) / ($MANY - $FEW):.2f}')")"
done
