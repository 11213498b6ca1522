# shellcheck shell=bash
# Sourced by scripts/interop and scripts/demo, from the top of the source tree. Runs the real
# agents that scripts/install-agents put into build/agents with a throw-away home and without
# their update checks, telemetry and downloads, so that they talk to nothing but the service
# they are pointed at and leave nothing in the user's own home.

agents_bin=build/agents/node_modules/.bin

# True when codex, opencode, pi and the Node they need are installed.
agents_installed() {
  local bin
  for bin in codex opencode pi node; do
    [[ -x "$agents_bin/$bin" ]] || return 1
  done
}

# Makes ROOT the agents' whole world: HOME, the XDG folders and TMPDIR below it, the installed
# agents first on PATH, and each agent's own switches for going online turned off.
use_offline_agents() {
  local root=$1
  export HOME=$root/home TMPDIR=$root/tmp
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
  export XDG_CACHE_HOME=$HOME/.cache XDG_STATE_HOME=$HOME/.local/state
  mkdir -p "$HOME/.codex" "$TMPDIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" \
    "$XDG_STATE_HOME"
  export PATH=$PWD/$agents_bin:$PATH
  # Settings of the user's that would point an agent elsewhere.
  unset CODEX_HOME OPENAI_API_KEY OPENAI_BASE_URL OPENCODE_CONFIG OPENCODE_CONFIG_DIR \
    OPENCODE_CONFIG_CONTENT PI_CODING_AGENT_DIR

  cat >"$HOME/.codex/config.toml" <<'TOML'
check_for_update_on_startup = false

[analytics]
enabled = false
TOML
  export OPENCODE_DISABLE_AUTOUPDATE=1 OPENCODE_DISABLE_MODELS_FETCH=1 \
    OPENCODE_DISABLE_LSP_DOWNLOAD=1 OPENCODE_DISABLE_DEFAULT_PLUGINS=1 OPENCODE_DISABLE_SHARE=1
  export PI_OFFLINE=1 PI_TELEMETRY=0 PI_SKIP_VERSION_CHECK=1
}
