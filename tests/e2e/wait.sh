# Sourced by the end-to-end scripts: the one way they wait for something.
#
#   eventually LIMIT COMMAND [ARG ...]
#
# Runs the command every 0.1 s until it succeeds; fails (status 1) once
# LIMIT seconds have passed without success. A safety net against a hang,
# never a measure of a time limit: the scripts give it WAIT_LIMIT, one
# generous guard that a loaded machine does not reach.
WAIT_LIMIT=${TESSALINE_E2E_WAIT_LIMIT:-120}
eventually() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# The folders the stand-in world made for itself (its proof folder's and
# its feed authority's), as the settings file it wrote names them.
world_folders() {
  sed -nE 's#^export (TESSALINE_LOCAL_PROOF_DIR|TESSALINE_UPDATE_CA)=(.*/tessaline-(world|feed)-[^/]+)/.*$#\2#p' "$1"
}

#   world_ended PID SETTINGS LOG
#
# Waits for the stand-in world, already told to stop; fails (status 1, with
# the reason and the world's last log lines on the standard error) unless it
# ended with 0 and took its folders with it: a stop that hangs fails the test.
world_ended() {
  local pid=$1 settings=$2 log=$3 status=0 problems=()
  wait "$pid" || status=$?
  ((status == 0)) || problems+=("the world ended with status $status")
  if [[ -s $settings ]]; then
    local folder
    while read -r folder; do
      [[ ! -e $folder ]] || problems+=("the world left $folder behind")
    done < <(world_folders "$settings")
  fi
  ((${#problems[@]} == 0)) && return 0
  local joined
  joined=$(printf '; %s' "${problems[@]}")
  echo "FAIL: ${joined:2}" >&2
  echo "--- the world's log" >&2
  tail -n 20 "$log" >&2
  return 1
}
