# shellcheck shell=bash
# Sourced by scripts/demo, scripts/interop and bench/lib/servers.sh: starts the stand-in service
# ($devserver, which picks a free loopback port and names its base URL on its first line) and
# reads that URL.

stand_in_pids=()

# start_stand_in VAR OUT ARGS...: starts the stand-in with ARGS in the background, its standard
# output in OUT and its standard error in OUT.err, and sets VAR to its base URL. Fails, showing
# its standard error, when it names no URL within five seconds.
start_stand_in() {
  # The names are the helper's own: the caller's VAR may be called `url`.
  local stand_in_var=$1 stand_in_out=$2 stand_in_url=
  shift 2
  "$devserver" "$@" >"$stand_in_out" 2>"$stand_in_out.err" &
  stand_in_pids+=($!)
  for _ in $(seq 1 100); do
    stand_in_url=$(head -n 1 "$stand_in_out" 2>/dev/null |
      grep -Eo 'https?://127\.0\.0\.1:[0-9]+' || true)
    [[ -n "$stand_in_url" ]] && break
    sleep 0.05
  done
  if [[ -z "$stand_in_url" ]]; then
    echo "velmora-devserver did not start" >&2
    cat "$stand_in_out.err" >&2
    return 1
  fi
  printf -v "$stand_in_var" '%s' "$stand_in_url"
}

# stop_stand_ins: ends every stand-in that start_stand_in started, and waits for each.
stop_stand_ins() {
  local pid
  for pid in "${stand_in_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  stand_in_pids=()
}
