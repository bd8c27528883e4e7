#!/usr/bin/env bash
# System calls per request of net::Server beside nginx-light doing the same
# work, counted by the kernel's tracepoints for every thread of each server
# (`perf stat -e 'syscalls:sys_enter_*'`) while `wrk` drives it. The cases,
# as in bench/http_server_bench.sh: the small answer from memory (`small`),
# the page file answered 304 to a matching If-None-Match (`304`) and the
# page file whole (`file`). Each round measures every side in turn at each
# connection count; the table shows each side's median over the rounds,
# the lowest and highest round in brackets, and after it the calls of the
# first round by name, per request (the reads that found nothing are the
# `recvfrom` beyond one a request).
#
#   SERVER_BIN=build-release/bench/http_server_bench bench/http_server_syscalls.sh
#
# Settings (environment): SERVER_BIN (required: the server program of
# bench/http_server_bench.cpp), BASE_BIN (a second build measured in the
# same rounds), BODY_BYTES (128), CONNECTIONS ("1"), CASES ("small 304
# file"), ASSET (htmx.min.js), DURATION (4s), ROUNDS (3), SERVER_CPUS (6),
# WRK_CPUS (7), WRK_THREADS (1), SERVER_THREADS (1), STRANDS (unset; 1: the
# connections run on strands of one runtime of SERVER_THREADS threads, as
# the desktop host runs them, where otherwise they run on SERVER_THREADS
# loops of one thread each). nginx runs one worker. Needs perf, wrk, curl
# and /usr/sbin/nginx (bench/http_server_bench.sh installs the last three).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/nginx_conf.sh
source bench/nginx_conf.sh

: "${SERVER_BIN:?set SERVER_BIN to a build of bench/http_server_bench}"
BODY_BYTES=${BODY_BYTES:-128}
CONNECTIONS=${CONNECTIONS:-1}
CASES=${CASES:-"small 304 file"}
ASSET=${ASSET:-htmx.min.js}
DURATION=${DURATION:-4s}
ROUNDS=${ROUNDS:-3}
SERVER_CPUS=${SERVER_CPUS:-6}
WRK_CPUS=${WRK_CPUS:-7}
WRK_THREADS=${WRK_THREADS:-1}
SERVER_THREADS=${SERVER_THREADS:-1}
server_mode=()
server_form="$SERVER_THREADS loop(s)"
if [[ ${STRANDS:-} == 1 ]]; then
  server_mode=(strands)
  server_form="strands of $SERVER_THREADS thread(s)"
fi

tmp=$(mktemp -d)
chmod 755 "$tmp"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

declare -A port_of pid_of etag_of
start_ours() {
  local name=$1 bin=$2
  taskset -c "$SERVER_CPUS" "$bin" 0 "$BODY_BYTES" "$SERVER_THREADS" "${server_mode[@]}" >"$tmp/$name.out" &
  pid_of[$name]=$!
  pids+=("$!")
  for _ in $(seq 100); do
    grep -q listening "$tmp/$name.out" 2>/dev/null && break
    sleep 0.05
  done
  port_of[$name]=$(awk '/listening/ {print $2}' "$tmp/$name.out")
  [[ -n ${port_of[$name]} ]] || { echo "http_server_syscalls: $name did not start" >&2; exit 1; }
}
sides=(ours)
start_ours ours "$SERVER_BIN"
if [[ -n ${BASE_BIN:-} ]]; then
  start_ours base "$BASE_BIN"
  sides+=(base)
fi

mkdir -p "$tmp/www/static" "$tmp/body" "$tmp/proxy"
chmod 755 "$tmp/www" "$tmp/www/static"
curl -sf -o "$tmp/www/static/$ASSET" "http://127.0.0.1:${port_of[ours]}/static/$ASSET"
chmod 644 "$tmp/www/static/$ASSET"
small_body=$(head -c "$BODY_BYTES" /dev/zero | tr '\0' 'x')
port_of[nginx]=$(free_port)
write_nginx_conf "$tmp/nginx.conf" "$tmp" "1" "${port_of[nginx]}" "$small_body"
taskset -c "$SERVER_CPUS" /usr/sbin/nginx -p "$tmp" -c "$tmp/nginx.conf" -e "$tmp/error.log" &
pid_of[nginx]=$!
pids+=("$!")
sides+=(nginx)
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:${port_of[nginx]}/file" && break
  sleep 0.05
done
for side in "${sides[@]}"; do
  etag_of[$side]=$(curl -sfI "http://127.0.0.1:${port_of[$side]}/static/$ASSET" |
    awk 'tolower($1) == "etag:" { sub(/\r$/, "", $2); print $2 }')
done

# Every thread of a server: ours is one process, nginx its master and worker.
threads_of() {
  local pid=$1 p list=""
  for p in $pid $(pgrep -P "$pid" || true); do list+="${list:+,}$p"; done
  echo "$list"
}

# One count: prints "calls-per-request name:per-request ...".
count() {
  local side=$1 conns=$2 label=$3 path header="" threads out requests
  case $label in
    small) path=/file ;;
    file) path=/static/$ASSET ;;
    304) path=/static/$ASSET header="If-None-Match: ${etag_of[$side]}" ;;
  esac
  threads=$WRK_THREADS
  ((threads > conns)) && threads=$conns
  local extra=()
  [[ -n $header ]] && extra=(-H "$header")
  perf stat -x, -e 'syscalls:sys_enter_*' -p "$(threads_of "${pid_of[$side]}")" -o "$tmp/perf.out" &
  local perf_pid=$!
  sleep 0.3
  out=$(taskset -c "$WRK_CPUS" wrk -t"$threads" -c"$conns" -d"$DURATION" "${extra[@]}" "http://127.0.0.1:${port_of[$side]}$path")
  kill -INT "$perf_pid"
  wait "$perf_pid" 2>/dev/null || true
  if grep -q 'Non-2xx or 3xx' <<<"$out"; then
    echo "http_server_syscalls: $side answered errors for $label" >&2
    exit 1
  fi
  requests=$(awk '$2 == "requests" && $3 == "in" {print $1}' <<<"$out")
  awk -F, -v n="$requests" '
    $1 ~ /^[0-9]+$/ && $1 > 0 { name = $3; sub(/^syscalls:sys_enter_/, "", name); c[name] = $1; total += $1 }
    END {
      printf "%.2f", total / n
      for (k in c) if (c[k] / n >= 0.01) printf " %s:%.2f", k, c[k] / n
      printf "\n" }' "$tmp/perf.out"
}

declare -A totals detail
for round in $(seq "$ROUNDS"); do
  for conns in $CONNECTIONS; do
    for label in $CASES; do
      for side in "${sides[@]}"; do
        result=$(count "$side" "$conns" "$label")
        key="$label $conns $side"
        totals[$key]+=" ${result%% *}"
        [[ $round == 1 ]] && detail[$key]=${result#* }
      done
    done
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
range() { tr ' ' '\n' | grep -v '^$' | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }

echo "system calls per request (perf tracepoints, every thread of the server), wrk -t$WRK_THREADS on $WRK_CPUS," \
  "servers on $SERVER_CPUS ($server_form / one worker), $ROUNDS rounds of $DURATION, load $(cut -d' ' -f1 /proc/loadavg)"
for conns in $CONNECTIONS; do
  for label in $CASES; do
    for side in "${sides[@]}"; do
      key="$label $conns $side"
      printf '%-6s %-5s %-6s %6s (%s)  %s\n' "$label" "$conns" "$side" "$(median <<<"${totals[$key]}")" \
        "$(range <<<"${totals[$key]}")" "${detail[$key]}"
    done
  done
done
