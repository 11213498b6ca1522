# bash completion for vl and velmora
# Self-contained: needs nothing from the bash-completion package beyond being sourced.

# The values of one completion ("remove": the account labels `vl remove` takes; "org-switch":
# the organization names `vl org switch` takes), one a line, from the program being completed.
# It is given no word of the command line; it bounds its own time and prints nothing when it
# cannot answer (signed out, offline).
_vl_values() {
  VELMORA_COMPLETE=$1 command -- "${COMP_WORDS[0]}" </dev/null 2>/dev/null
}

# Reads the word being completed as the shell will: sets `prefix` to it with quotes and
# backslashes taken away, nothing expanded; `quote` to the quote left open at its end (' or ",
# empty when none); `before` to the part of `prefix` read before that quote opened. Inside an
# open quote the line editor replaces only what follows the quote, and closes it after a
# single match.
_vl_dequote() {
  local word=$1 char i
  prefix= quote= before=
  for ((i = 0; i < ${#word}; i++)); do
    char=${word:i:1}
    if [[ $quote == "'" ]]; then
      if [[ $char == "'" ]]; then quote=; else prefix+=$char; fi
    elif [[ $char == '\' ]]; then
      ((i++))
      # Inside double quotes a backslash stays unless it escapes one of these.
      [[ $quote == '"' && ${word:i:1} != [\\\"\$\`] ]] && prefix+='\'
      prefix+=${word:i:1}
    elif [[ -z $quote && ($char == "'" || $char == '"') ]]; then
      quote=$char
      before=$prefix
    elif [[ $quote == '"' && $char == '"' ]]; then
      quote=
    else
      prefix+=$char
    fi
  done
}

# Sets `quoted` to `1` written so that the shell reads it back as exactly that text, inside the
# open quote `2` (' or ") or, with none, as a bare word. Bytes outside ASCII stay as they are,
# whatever the locale.
_vl_quote() {
  local text=$1 char i
  quoted=
  case $2 in
  "'")
    quoted=${text//\'/\'\\\'\'}
    ;;
  '"')
    for ((i = 0; i < ${#text}; i++)); do
      char=${text:i:1}
      [[ $char == [\\\"\$\`] ]] && quoted+='\'
      quoted+=$char
    done
    ;;
  *)
    for ((i = 0; i < ${#text}; i++)); do
      char=${text:i:1}
      [[ $char == [[:space:]\'\"\\\$\`\;\&\|\<\>\(\)\{\}\[\]\*\?\!\#\~\=\:\,\^\%] ]] && quoted+='\'
      quoted+=$char
    done
    ;;
  esac
}

# Offers the lines of standard input that begin with the word being completed, each written
# for the command line as the word stands (bare, or inside the quote it opened): the shell reads
# it back as exactly that line.
_vl_offer_lines() {
  local line quoted prefix quote before
  _vl_dequote "$cur"
  while IFS= read -r line; do
    [[ -n $line && $line == "$prefix"* ]] || continue
    _vl_quote "${line:${#before}}" "$quote"
    COMPREPLY+=("$quoted")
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
      _vl_offer_lines < <(_vl_values remove)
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
      _vl_offer_lines < <(_vl_values org-switch)
    fi
    ;;
  upgrade)
    ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W "--no-browser" -- "$cur"))
    ;;
  esac
  return 0
}

complete -F _vl vl velmora
