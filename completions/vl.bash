# bash completion for vl and velmora
# Self-contained: needs nothing from the bash-completion package beyond being sourced.

_vl() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="usage accounts account codex opencode pi naked direct add remove rm login
    logout org team organization doctor upgrade help version --help --version"
  COMPREPLY=()

  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    return 0
  fi

  local command=${COMP_WORDS[1]}
  # The words between the command and the one being completed.
  local given=("${COMP_WORDS[@]:2:COMP_CWORD-2}")
  local word

  case $command in
  codex | naked | direct | opencode | pi)
    # The agent's own arguments: fall back to file names.
    compopt -o default 2>/dev/null
    return 0
    ;;
  add)
    ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W "codex opencode opencode-go go" -- "$cur"))
    ;;
  remove | rm)
    for word in "${given[@]}"; do
      [[ $word == --yes ]] && return 0
    done
    [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--yes" -- "$cur"))
    ;;
  login)
    # A URL or a code follows these; nothing to offer.
    [[ $prev == --server || $prev == --code || $prev == = ]] && return 0
    [[ $cur == --server=* ]] && return 0
    local server_given=0 code_given=0 browserless_given=0
    for word in "${given[@]}"; do
      case $word in
      --server | --server=*) server_given=1 ;;
      --code) code_given=1 ;;
      --no-browser | --device-auth | --device) browserless_given=1 ;;
      esac
    done
    ((code_given)) && return 0
    local options=""
    ((server_given)) || options+=" --server"
    options+=" --no-browser --device-auth --device"
    ((browserless_given)) || options+=" --code"
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    ;;
  org | team | organization)
    ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W "current status list ls switch use" -- "$cur"))
    ;;
  upgrade)
    ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W "--no-browser" -- "$cur"))
    ;;
  esac
  return 0
}

complete -F _vl vl velmora
