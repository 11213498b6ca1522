# Sourced by the interactive zsh that tests/data/zsh/complete.zsh drives: loads the completion
# system with the functions in $VL_COMPLETIONS and records every match a completion function
# adds in $VL_MATCHES, then "$VL_MATCHES.done" once it is over. A match is recorded as zsh reads
# back what it inserts: its quoting taken away, nothing expanded; each is followed by a NUL byte.
PS1=
fpath=($VL_COMPLETIONS $fpath)
autoload -Uz compinit && compinit -u -D
bindkey '^I' complete-word
zstyle ':completion:*' insert-tab false

compadd() {
  # Calls that only ask for matches (into an array) are the completion system's own business.
  if (( ${@[(I)-[OAD]*]} )); then
    builtin compadd "$@"
    return
  fi
  local -a vl_hits
  builtin compadd -A vl_hits "$@"
  (( $#vl_hits )) && print -rn -- ${(pj:\0:)${(@Q)vl_hits}}$'\0' >> $VL_MATCHES
  builtin compadd "$@"
}

vl_completion_over() { print -n >> $VL_MATCHES.done; }
comppostfuncs=(vl_completion_over)
