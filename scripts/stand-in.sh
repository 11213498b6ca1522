# shellcheck shell=bash
# Sourced by scripts/demo, scripts/interop and bench/lib/servers.sh: starts the stand-in service
# ($devserver, which picks a free loopback port and names its base URL on its first line) and
# reads that URL.

stand_in_pids=()

# start_stand_in VAR OUT ARGS...: starts the stand-in with ARGS in the background, its standard
# output in OUT and its standard error in OUT.err, and sets VAR to its base URL. Fails, showing
# its standard error, when it names no URL within five seconds.
start_stand_in() {
  local var=$1 out=$2 url=
  shift 2
  "$devserver" "$@" >"$out" 2>"$out.err" &
  stand_in_pids+=($!)
  for _ in $(seq 1 100); do
    url=$(head -n 1 "$out" 2>/dev/null | grep -Eo 'https?://127\.0\.0\.1:[0-9]+' || true)
    [[ -n "$url" ]] && break
    sleep 0.05
  done
  if [[ -z "$url" ]]; then
    echo "velmora-devserver did not start" >&2
    cat "$out.err" >&2
    return 1
  fi
  printf -v "$var" '%s' "$url"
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
