# Sourced by the end-to-end scripts: the one way they wait for something.
#
#   eventually LIMIT COMMAND [ARG ...]
#
# Runs the command every 0.1 s until it succeeds; fails (status 1) once
# LIMIT seconds have passed without success. A safety net against a hang,
# never a measure of a time limit.
eventually() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
