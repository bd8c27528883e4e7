#!/usr/bin/env bash
# Requests per second of one cheap endpoint of net::Server on loopback with
# keep-alive, driven by wrk at 1, 64 and 256 connections, next to nginx-light
# serving a static file of the same size on the same machine in the same run;
# p99 latency of each; resident memory of both servers idle and with 1,000
# idle keep-alive connections open.
#
#   bench/http_server_bench.sh            # builds build/bench/http_server_bench first
#
# Settings (environment): BUILD_DIR (build), BODY_BYTES (128), THREADS (2:
# server threads and nginx workers), WRK_THREADS (2), DURATION (10s),
# CONNECTIONS ("1 64 256"), IDLE_CONNECTIONS (1000), ROUNDS (3). Servers run
# on the first THREADS cores and wrk on the last cores when taskset is
# present. Each round runs both servers back to back at each connection
# count; the table shows the median of the rounds, so a busy machine skews
# both sides alike.
#
# Installs wrk and nginx-light when missing (CI does not run benchmarks, so
# they are not in scripts/bootstrap). nginx runs from a temporary folder with
# its own configuration on a loopback port and is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
BODY_BYTES=${BODY_BYTES:-128}
THREADS=${THREADS:-2}
WRK_THREADS=${WRK_THREADS:-2}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-"1 64 256"}
IDLE_CONNECTIONS=${IDLE_CONNECTIONS:-1000}
ROUNDS=${ROUNDS:-3}

need=()
command -v wrk >/dev/null || need+=(wrk)
[[ -x /usr/sbin/nginx ]] || need+=(nginx-light)
if ((${#need[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake --build "$BUILD_DIR" --target http_server_bench >/dev/null
server_bin="$BUILD_DIR/bench/http_server_bench"

ulimit -n 65536 2>/dev/null || true
cores=$(nproc)
server_cpus="0-$((THREADS - 1))"
wrk_cpus="$((cores > THREADS ? THREADS : 0))-$((cores - 1))"
pin_server=()
pin_wrk=()
if command -v taskset >/dev/null && ((cores > THREADS)); then
  pin_server=(taskset -c "$server_cpus")
  pin_wrk=(taskset -c "$wrk_cpus")
fi

tmp=$(mktemp -d)
# mktemp makes the folder for its owner alone; nginx's workers run as
# another user (nobody, when started as root) and must read the file.
chmod 755 "$tmp"
ours_pid=""
nginx_pid=""
holder_pid=""
cleanup() {
  [[ -n $holder_pid ]] && kill "$holder_pid" 2>/dev/null || true
  [[ -n $ours_pid ]] && kill "$ours_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill -QUIT "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# nginx: a static file of the same size, keep-alive without a request cap.
mkdir -p "$tmp/www" "$tmp/body" "$tmp/proxy"
head -c "$BODY_BYTES" /dev/zero | tr '\0' 'x' >"$tmp/www/file"
chmod 755 "$tmp/www"
chmod 644 "$tmp/www/file"
nginx_port=$(free_port)
cat >"$tmp/nginx.conf" <<EOF
worker_processes $THREADS;
pid $tmp/nginx.pid;
error_log $tmp/error.log warn;
daemon off;
events { worker_connections 8192; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_timeout 75s;
  keepalive_requests 100000000;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port;
    root $tmp/www;
  }
}
EOF
"${pin_server[@]}" /usr/sbin/nginx -p "$tmp" -c "$tmp/nginx.conf" -e "$tmp/error.log" &
nginx_pid=$!

"${pin_server[@]}" "$server_bin" 0 "$BODY_BYTES" "$THREADS" >"$tmp/ours.out" &
ours_pid=$!
for _ in $(seq 100); do
  grep -q listening "$tmp/ours.out" 2>/dev/null && break
  sleep 0.05
done
ours_port=$(awk '/listening/ {print $2}' "$tmp/ours.out")
if [[ -z $ours_port ]]; then
  echo "http_server_bench: our server did not start" >&2
  exit 1
fi

# The status of one GET /file on a port, or nothing when it does not answer.
status_of() {
  python3 - "$1" <<'EOF' 2>/dev/null || true
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1)
s.sendall(b"GET /file HTTP/1.1\r\nHost: b\r\n\r\n")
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
  local name=$1 port=$2 status=""
  for _ in $(seq 100); do
    status=$(status_of "$port")
    [[ -n $status ]] && break
    sleep 0.05
  done
  if [[ $status != 200 ]]; then
    echo "http_server_bench: $name answered GET /file with '${status:-nothing}', not 200" >&2
    [[ $name == nginx ]] && cat "$tmp/error.log" >&2
    exit 1
  fi
}
wait_ready ours "$ours_port"
wait_ready nginx "$nginx_port"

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
ours_idle=$(rss_of "$ours_pid")
nginx_idle=$(rss_of "$nginx_pid")
ours_held=$(memory_with_idle "$ours_port" "$ours_pid")
nginx_held=$(memory_with_idle "$nginx_port" "$nginx_pid")

# One wrk run. An error answer ends the benchmark: its rate would not be
# the rate of the work compared. wrk counts every status of 400 and above
# ("Non-2xx or 3xx responses"); the readiness check above has seen a 200
# from both servers, and neither redirects. Socket errors (time-outs of a
# loaded machine) are shown beside the table's figures, not fatal.
run_wrk() {
  local name=$1 port=$2 conns=$3 threads=$WRK_THREADS out
  ((threads > conns)) && threads=$conns
  out=$("${pin_wrk[@]}" wrk -t"$threads" -c"$conns" -d"$DURATION" --latency "http://127.0.0.1:$port/file")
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
# p99 in microseconds, whatever unit wrk printed it in.
p99_of() {
  awk '$1 == "99%" {
    v = $2; u = 1
    if (v ~ /us$/) { sub(/us$/, "", v); u = 1 } else if (v ~ /ms$/) { sub(/ms$/, "", v); u = 1000 } else if (v ~ /s$/) { sub(/s$/, "", v); u = 1000000 }
    printf "%.0f", v * u }'
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }

declare -A ours_rates nginx_rates ours_p99s nginx_p99s
for round in $(seq "$ROUNDS"); do
  for c in $CONNECTIONS; do
    out=$(run_wrk ours "$ours_port" "$c")
    ours_rates[$c]+=" $(rate_of <<<"$out")"
    ours_p99s[$c]+=" $(p99_of <<<"$out")"
    out=$(run_wrk nginx "$nginx_port" "$c")
    nginx_rates[$c]+=" $(rate_of <<<"$out")"
    nginx_p99s[$c]+=" $(p99_of <<<"$out")"
  done
done

echo "net::Server vs nginx-light: ${BODY_BYTES}-byte body, keep-alive, $THREADS server threads/workers," \
  "wrk -t$WRK_THREADS, $ROUNDS rounds of $DURATION (medians), $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
printf '%-6s %14s %14s %7s %12s %12s\n' conns "ours req/s" "nginx req/s" ratio "ours p99 us" "nginx p99 us"
for c in $CONNECTIONS; do
  ours_rate=$(median <<<"${ours_rates[$c]}")
  nginx_rate=$(median <<<"${nginx_rates[$c]}")
  ratio=$(awk -v a="$ours_rate" -v b="$nginx_rate" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%-6s %14s %14s %7s %12s %12s\n' "$c" "$ours_rate" "$nginx_rate" "$ratio" \
    "$(median <<<"${ours_p99s[$c]}")" "$(median <<<"${nginx_p99s[$c]}")"
done

peak_ours=$(awk '/^VmHWM/ {print $2}' "/proc/$ours_pid/status")
echo
echo "resident memory (KiB)       ours    nginx (master + workers)"
printf 'idle                   %8s %8s\n' "$ours_idle" "$nginx_idle"
printf '%-5s idle keep-alive   %8s %8s\n' "$IDLE_CONNECTIONS" "$ours_held" "$nginx_held"
printf 'peak of the run (ours) %8s\n' "$peak_ours"
