#!/usr/bin/env bash
# Requests per second of net::Server on loopback with keep-alive, driven by
# wrk, next to nginx-light doing the same work on the same machine in the
# same run; p99 latency of each; resident memory of both servers idle and
# with 1,000 idle keep-alive connections open. The cases:
# - a small answer from memory at 1, 64 and 256 connections, beside nginx's
#   `return 200` of the same bytes;
# - a whole embedded page file (ASSET, about 50 KB) through the asset route
#   at 64 connections, beside nginx serving the same bytes with sendfile;
# - the same file answered 304 to a matching If-None-Match, beside nginx's
#   304 for its own ETag.
# Beside each rate: the server's CPU time per request in microseconds (user
# and system, nginx's master and workers together) and ours over nginx's,
# which a machine busy with other work skews far less than the rates.
#
#   bench/http_server_bench.sh            # builds build/bench/http_server_bench first,
#                                         # with TESSALINE_BENCH_OPTIMIZE turned on
#
# Settings (environment): BUILD_DIR (build), BODY_BYTES (128), THREADS (2:
# server threads and nginx workers), WRK_THREADS (2), DURATION (10s),
# CONNECTIONS ("1 64 256"), ASSET (htmx.min.js), ASSET_CONNECTIONS ("64": a
# list, as CONNECTIONS),
# IDLE_CONNECTIONS (1000), ROUNDS (3), SERVER_CPUS and WRK_CPUS (taskset
# core lists; by default the servers run on the first THREADS cores and wrk
# on the rest), SERVER_BIN (a server program built elsewhere, say an earlier
# build to compare; nothing is built then), BASE_BIN (a second server
# program, say a build of the branch point: measured in the same rounds,
# in turn with the other two, and shown with its own ratios and ours over
# it). Each round runs the servers back to back at each connection count;
# the table shows the median of the rounds, so a busy machine skews every
# side alike, and the spread (lowest-highest) of the per-round ratios.
#
# Installs wrk and nginx-light when missing (CI does not run benchmarks, so
# they are not in scripts/bootstrap). nginx runs from a temporary folder with
# its own configuration on a loopback port and is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/nginx_conf.sh
source bench/nginx_conf.sh

BUILD_DIR=${BUILD_DIR:-build}
BODY_BYTES=${BODY_BYTES:-128}
THREADS=${THREADS:-2}
WRK_THREADS=${WRK_THREADS:-2}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-"1 64 256"}
ASSET=${ASSET:-htmx.min.js}
ASSET_CONNECTIONS=${ASSET_CONNECTIONS:-64}
IDLE_CONNECTIONS=${IDLE_CONNECTIONS:-1000}
ROUNDS=${ROUNDS:-3}

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v curl >/dev/null || need+=(curl)
[[ -x /usr/sbin/nginx ]] || need+=(nginx-light)
if ((${#need[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# The benchmark programs are compiled for measuring only when asked (see
# bench/CMakeLists.txt): ask, in whichever build folder is used.
if [[ -n ${SERVER_BIN:-} ]]; then
  server_bin=$SERVER_BIN
else
  cmake -S . -B "$BUILD_DIR" -DTESSALINE_BENCH_OPTIMIZE=ON >/dev/null
  cmake --build "$BUILD_DIR" --target http_server_bench >/dev/null
  server_bin="$BUILD_DIR/bench/http_server_bench"
fi

ulimit -n 65536 2>/dev/null || true
cores=$(nproc)
server_cpus=${SERVER_CPUS:-"0-$((THREADS - 1))"}
wrk_cpus=${WRK_CPUS:-"$((cores > THREADS ? THREADS : 0))-$((cores - 1))"}
pin_server=()
pin_wrk=()
if command -v taskset >/dev/null && { ((cores > THREADS)) || [[ -n ${SERVER_CPUS:-} ]]; }; then
  pin_server=(taskset -c "$server_cpus")
  pin_wrk=(taskset -c "$wrk_cpus")
fi

tmp=$(mktemp -d)
# mktemp makes the folder for its owner alone; nginx's workers run as
# another user (nobody, when started as root) and must read the file.
chmod 755 "$tmp"
ours_pid=""
base_pid=""
nginx_pid=""
holder_pid=""
cleanup() {
  [[ -n $holder_pid ]] && kill "$holder_pid" 2>/dev/null || true
  [[ -n $ours_pid ]] && kill "$ours_pid" 2>/dev/null || true
  [[ -n $base_pid ]] && kill "$base_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill -QUIT "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# nginx: the small answer from memory, the page file from disk with
# sendfile, keep-alive without a request cap. The file's bytes are fetched
# from our server once it listens (below), before nginx starts.
mkdir -p "$tmp/www/static" "$tmp/body" "$tmp/proxy"
chmod 755 "$tmp/www" "$tmp/www/static"
small_body=$(head -c "$BODY_BYTES" /dev/zero | tr '\0' 'x')
nginx_port=$(free_port)
write_nginx_conf "$tmp/nginx.conf" "$tmp" "$THREADS" "$nginx_port" "$small_body"

# Starts a server program; its pid in `started_pid`, its port in `started_port`.
start_server() {
  local name=$1 bin=$2
  "${pin_server[@]}" "$bin" 0 "$BODY_BYTES" "$THREADS" >"$tmp/$name.out" &
  started_pid=$!
  for _ in $(seq 100); do
    grep -q listening "$tmp/$name.out" 2>/dev/null && break
    sleep 0.05
  done
  started_port=$(awk '/listening/ {print $2}' "$tmp/$name.out")
  if [[ -z $started_port ]]; then
    echo "http_server_bench: the $name server did not start" >&2
    exit 1
  fi
}
start_server ours "$server_bin"
ours_pid=$started_pid ours_port=$started_port
sides=(ours)
if [[ -n ${BASE_BIN:-} ]]; then
  start_server base "$BASE_BIN"
  base_pid=$started_pid base_port=$started_port
  sides+=(base)
fi
sides+=(nginx)
if ! curl -sf -o "$tmp/www/static/$ASSET" "http://127.0.0.1:$ours_port/static/$ASSET"; then
  echo "http_server_bench: our server does not serve the page file $ASSET" >&2
  exit 1
fi
chmod 644 "$tmp/www/static/$ASSET"
asset_bytes=$(stat -c %s "$tmp/www/static/$ASSET")

"${pin_server[@]}" /usr/sbin/nginx -p "$tmp" -c "$tmp/nginx.conf" -e "$tmp/error.log" &
nginx_pid=$!

# The status of one GET of a path on a port, or nothing when it does not answer.
status_of() {
  python3 - "$1" "$2" <<'EOF' 2>/dev/null || true
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1)
s.sendall(b"GET " + sys.argv[2].encode() + b" HTTP/1.1\r\nHost: b\r\n\r\n")
data = b""
while b"\r\n" not in data:
    more = s.recv(100)
    if not more:
        break
    data += more
print(data.split(b" ")[1].decode() if data.startswith(b"HTTP/1.1 ") else "")
EOF
}

# Both servers must answer 200 before anything is measured: a server that
# refuses (nginx's 403 when its workers cannot read the file) would be timed
# answering its error page.
wait_ready() {
  local name=$1 port=$2 path=$3 status=""
  for _ in $(seq 100); do
    status=$(status_of "$port" "$path")
    [[ -n $status ]] && break
    sleep 0.05
  done
  if [[ $status != 200 ]]; then
    echo "http_server_bench: $name answered GET $path with '${status:-nothing}', not 200" >&2
    [[ $name == nginx ]] && cat "$tmp/error.log" >&2
    exit 1
  fi
}
port_of() { local v="${1}_port"; echo "${!v}"; }
pid_of() { local v="${1}_pid"; echo "${!v}"; }
for path in /file "/static/$ASSET"; do
  for side in "${sides[@]}"; do wait_ready "$side" "$(port_of "$side")" "$path"; done
done
# Each server's own ETag for the file, for the 304 case.
etag_of() { curl -sfI "http://127.0.0.1:$1/static/$ASSET" | awk 'tolower($1) == "etag:" { sub(/\r$/, "", $2); print $2 }'; }
declare -A etags
for side in "${sides[@]}"; do
  etags[$side]=$(etag_of "$(port_of "$side")")
  if [[ -z ${etags[$side]} ]]; then
    echo "http_server_bench: $side gave no ETag for $ASSET" >&2
    exit 1
  fi
done
for name in "${sides[@]}"; do
  port=$(port_of "$name") etag=${etags[$name]}
  status=$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: $etag" "http://127.0.0.1:$port/static/$ASSET")
  if [[ $status != 304 ]]; then
    echo "http_server_bench: $name answered a matching If-None-Match with $status, not 304" >&2
    exit 1
  fi
done

# Resident memory (KiB) of a process and its children.
rss_of() {
  local pid=$1 total=0 p
  for p in $pid $(pgrep -P "$pid" || true); do
    total=$((total + $(awk '/^VmRSS/ {print $2}' "/proc/$p/status")))
  done
  echo "$total"
}

# Holds N keep-alive connections open after one request each.
hold_connections() {
  python3 - "$1" "$2" <<'EOF'
import socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
conns = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /file HTTP/1.1\r\nHost: b\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(65536)
    conns.append(s)
print("ready", flush=True)
sys.stdin.read()
EOF
}

memory_with_idle() {
  local port=$1 pid=$2
  local fifo="$tmp/hold.$port"
  mkfifo "$fifo"
  hold_connections "$port" "$IDLE_CONNECTIONS" <"$fifo" >"$tmp/hold.out.$port" &
  holder_pid=$!
  exec 9>"$fifo"
  for _ in $(seq 600); do
    grep -q ready "$tmp/hold.out.$port" 2>/dev/null && break
    sleep 0.05
  done
  sleep 0.5
  rss_of "$pid"
  exec 9>&-
  wait "$holder_pid" 2>/dev/null || true
  holder_pid=""
}

sleep 0.5
declare -A idle_rss held_rss
for side in "${sides[@]}"; do idle_rss[$side]=$(rss_of "$(pid_of "$side")"); done
for side in "${sides[@]}"; do held_rss[$side]=$(memory_with_idle "$(port_of "$side")" "$(pid_of "$side")"); done

# One wrk run of a path, with an optional extra header. An error answer
# ends the benchmark: its rate would not be the rate of the work compared.
# wrk counts every status of 400 and above ("Non-2xx or 3xx responses");
# the readiness checks above have seen a 200 (and a 304) from both servers,
# and neither redirects. Socket errors (time-outs of a loaded machine) are
# shown beside the table's figures, not fatal.
run_wrk() {
  local name=$1 port=$2 conns=$3 path=$4 header=${5:-} threads=$WRK_THREADS out
  local extra=()
  [[ -n $header ]] && extra=(-H "$header")
  ((threads > conns)) && threads=$conns
  out=$("${pin_wrk[@]}" wrk -t"$threads" -c"$conns" -d"$DURATION" --latency "${extra[@]}" "http://127.0.0.1:$port$path")
  if grep -q 'Non-2xx or 3xx responses' <<<"$out"; then
    echo "http_server_bench: $name answered errors at $conns connections:" >&2
    echo "$out" >&2
    exit 1
  fi
  if grep -q 'Socket errors' <<<"$out"; then
    echo "http_server_bench: $name at $conns connections: $(grep 'Socket errors' <<<"$out" | sed 's/^ *//')" >&2
  fi
  echo "$out"
}
rate_of() { awk '/^Requests\/sec/ {print $2}'; }
# CPU time (clock ticks, user and system) of a process and its children
# (nginx's workers), from /proc.
cpu_of() {
  local pid=$1 total=0 p
  for p in $pid $(pgrep -P "$pid" || true); do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$p/stat")))
  done
  echo "$total"
}
# The requests wrk counted ("N requests in 3.00s").
requests_of() { awk '$2 == "requests" && $3 == "in" {print $1}'; }
# Microseconds of server CPU per request, from ticks spent and requests.
cpu_per_request() {
  awk -v t="$1" -v n="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", (n > 0 ? t * 1e6 / hz / n : 0) }'
}
# p99 in microseconds, whatever unit wrk printed it in.
p99_of() {
  awk '$1 == "99%" {
    v = $2; u = 1
    if (v ~ /us$/) { sub(/us$/, "", v); u = 1 } else if (v ~ /ms$/) { sub(/ms$/, "", v); u = 1000 } else if (v ~ /s$/) { sub(/s$/, "", v); u = 1000000 }
    printf "%.0f", v * u }'
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }

# The cases, as "label connections path": the small answer at each
# connection count, then the page file whole and as a 304.
cases=()
for c in $CONNECTIONS; do cases+=("small $c /file"); done
for c in $ASSET_CONNECTIONS; do cases+=("file $c /static/$ASSET"); done
for c in $ASSET_CONNECTIONS; do cases+=("304 $c /static/$ASSET"); done

declare -A ours_rates nginx_rates base_rates ours_p99s nginx_p99s base_p99s ours_cpus nginx_cpus base_cpus
# One wrk run of a case against one server ("ours", "base" or "nginx"): its
# rate, p99 and CPU per request added to that server's lists for the case.
measure() {
  local side=$1 pid=$2 port=$3 case=$4 header=$5 label c path before out
  local -n rates=${side}_rates p99s=${side}_p99s cpus=${side}_cpus
  read -r label c path <<<"$case"
  before=$(cpu_of "$pid")
  out=$(run_wrk "$side" "$port" "$c" "$path" "$header")
  cpus[$case]+=" $(cpu_per_request $(($(cpu_of "$pid") - before)) "$(requests_of <<<"$out")")"
  rates[$case]+=" $(rate_of <<<"$out")"
  p99s[$case]+=" $(p99_of <<<"$out")"
}
for round in $(seq "$ROUNDS"); do
  for case in "${cases[@]}"; do
    read -r label _ <<<"$case"
    for side in "${sides[@]}"; do
      header=""
      [[ $label == 304 ]] && header="If-None-Match: ${etags[$side]}"
      measure "$side" "$(pid_of "$side")" "$(port_of "$side")" "$case" "$header"
    done
  done
done

# The ratio of two lists' medians, with the lowest and highest of the
# per-round ratios: "1.02 (0.97-1.08)".
ratio_spread() {
  local mx my
  mx=$(median <<<"$1") my=$(median <<<"$2")
  awk -v a="$1" -v b="$2" -v mx="$mx" -v my="$my" 'BEGIN {
    n = split(a, x, " "); split(b, y, " ")
    for (i = 1; i <= n; i++) { r = (y[i] > 0 ? x[i] / y[i] : 0); if (i == 1 || r < lo) lo = r; if (i == 1 || r > hi) hi = r }
    printf "%.2f (%.2f-%.2f)", (my > 0 ? mx / my : 0), lo, hi }'
}

echo "net::Server vs nginx-light: small = ${BODY_BYTES}-byte answer from memory (nginx: return 200)," \
  "file = $ASSET, $asset_bytes bytes (nginx: sendfile), 304 = the same with a matching If-None-Match;" \
  "keep-alive, $THREADS server threads/workers, wrk -t$WRK_THREADS, $ROUNDS rounds of $DURATION (medians)," \
  "$(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
printf '%-6s %-6s %14s %14s %18s %12s %12s %10s %10s %18s\n' case conns "ours req/s" "nginx req/s" ratio \
  "ours p99 us" "nginx p99 us" "ours cpu" "nginx cpu" "cpu ratio"
for case in "${cases[@]}"; do
  read -r label c path <<<"$case"
  printf '%-6s %-6s %14s %14s %18s %12s %12s %10s %10s %18s\n' "$label" "$c" \
    "$(median <<<"${ours_rates[$case]}")" "$(median <<<"${nginx_rates[$case]}")" \
    "$(ratio_spread "${ours_rates[$case]}" "${nginx_rates[$case]}")" \
    "$(median <<<"${ours_p99s[$case]}")" "$(median <<<"${nginx_p99s[$case]}")" \
    "$(median <<<"${ours_cpus[$case]}")" "$(median <<<"${nginx_cpus[$case]}")" \
    "$(ratio_spread "${ours_cpus[$case]}" "${nginx_cpus[$case]}")"
done
if [[ -n $base_pid ]]; then
  echo
  echo "base = $BASE_BIN, measured in the same rounds"
  printf '%-6s %-6s %14s %18s %18s %10s %18s %18s\n' case conns "base req/s" "base/nginx" "ours/base" \
    "base cpu" "base/nginx cpu" "ours/base cpu"
  for case in "${cases[@]}"; do
    read -r label c path <<<"$case"
    printf '%-6s %-6s %14s %18s %18s %10s %18s %18s\n' "$label" "$c" "$(median <<<"${base_rates[$case]}")" \
      "$(ratio_spread "${base_rates[$case]}" "${nginx_rates[$case]}")" \
      "$(ratio_spread "${ours_rates[$case]}" "${base_rates[$case]}")" \
      "$(median <<<"${base_cpus[$case]}")" \
      "$(ratio_spread "${base_cpus[$case]}" "${nginx_cpus[$case]}")" \
      "$(ratio_spread "${ours_cpus[$case]}" "${base_cpus[$case]}")"
  done
fi

peak_ours=$(awk '/^VmHWM/ {print $2}' "/proc/$ours_pid/status")
echo
printf 'resident memory (KiB)  '; for side in "${sides[@]}"; do printf ' %8s' "$side"; done
echo "   (nginx: master + workers)"
printf 'idle                  '; for side in "${sides[@]}"; do printf ' %8s' "${idle_rss[$side]}"; done; echo
printf '%-5s idle keep-alive  ' "$IDLE_CONNECTIONS"; for side in "${sides[@]}"; do printf ' %8s' "${held_rss[$side]}"; done; echo
printf 'peak of the run (ours) %8s\n' "$peak_ours"
