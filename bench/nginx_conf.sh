# shellcheck shell=bash
# nginx-light's configuration for the server benchmarks, written once for
# bench/http_server_bench.sh and bench/http_server_syscalls.sh so that both
# measure us beside the same nginx: the small answer from memory at /file,
# the files under TMP/www with sendfile and ETags, no access log.
#
#   write_nginx_conf FILE TMP WORKERS PORT SMALL_BODY
write_nginx_conf() {
  local file=$1 tmp=$2 workers=$3 port=$4 small_body=$5
  cat >"$file" <<EOF
worker_processes $workers;
pid $tmp/nginx.pid;
error_log $tmp/error.log warn;
daemon off;
events { worker_connections 8192; }
http {
  access_log off;
  sendfile on;
  # The file's descriptor, size and time kept between requests, as our
  # server keeps its embedded files in memory.
  open_file_cache max=64 inactive=60s;
  open_file_cache_valid 60s;
  tcp_nodelay on;
  keepalive_timeout 75s;
  keepalive_requests 100000000;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $tmp/www;
    location = /file { return 200 "$small_body"; }
    location /static/ { etag on; }
  }
}
EOF
}
