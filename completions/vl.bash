# bash completion for vl and velmora
# Self-contained: needs nothing from the bash-completion package beyond being sourced.

# Runs `vl ARGS...` (the program being completed) for a completion: no colour, a fixed width,
# at most two seconds, and nothing at all when it fails (signed out, offline).
_vl_ask() {
  local vl=${COMP_WORDS[0]} limit=()
  command -v timeout >/dev/null 2>&1 && limit=(timeout 2)
  NO_COLOR=1 COLUMNS=100 "${limit[@]}" "$vl" "$@" </dev/null 2>/dev/null
}

# The organization names of `vl org list` (lines "*<TAB>name<TAB>id"), one a line.
_vl_organizations() {
  _vl_ask org list | cut -f2
}

# The account labels of the rows of `vl accounts`, one a line: at width 100 a row is the number
# (3 characters), two spaces and the 36-character Account column. A label cut short there ends
# in "…" and is left out, as it would not select anything.
_vl_account_labels() {
  local line label
  _vl_ask accounts | while IFS= read -r line; do
    [[ $line == [0-9]* ]] || continue
    label=${line:5:36}
    label=${label%"${label##*[! ]}"}
    [[ -n $label && $label != *… ]] && printf '%s\n' "$label"
  done
}

# Offers the lines of standard input that begin with $cur, quoted for the command line.
_vl_offer_lines() {
  local line
  while IFS= read -r line; do
    [[ -n $line && $line == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$line")")
  done
}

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
    local selector_given=0 yes_given=0
    for word in "${given[@]}"; do
      if [[ $word == --yes ]]; then yes_given=1; else selector_given=1; fi
    done
    if [[ $cur == -* ]]; then
      ((yes_given)) || COMPREPLY=($(compgen -W "--yes" -- "$cur"))
    elif ((!selector_given)); then
      _vl_offer_lines < <(_vl_account_labels)
    fi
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
    if ((COMP_CWORD == 2)); then
      COMPREPLY=($(compgen -W "current status list ls switch use" -- "$cur"))
    elif ((COMP_CWORD == 3)) && [[ ${COMP_WORDS[2]} == switch || ${COMP_WORDS[2]} == use ]]; then
      _vl_offer_lines < <(_vl_organizations)
    fi
    ;;
  upgrade)
    ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W "--no-browser" -- "$cur"))
    ;;
  esac
  return 0
}

complete -F _vl vl velmora
