# zsh -f complete.zsh LINE: types LINE and a TAB into an interactive zsh on a pseudo-terminal
# (set up by completion_setup.zsh beside this file) and waits, 20 seconds at most, for the
# completion to finish. The matches are in $VL_MATCHES. Exits 0 once the completion is over.
zmodload zsh/zpty zsh/zselect || exit 3
zpty vlz zsh -f -i || exit 3
zpty -w vlz "source ${(q)${0:A:h}}/completion_setup.zsh"
zpty -w -n vlz "$1"$'\t'
local junk
repeat 400; do
  [[ -e $VL_MATCHES.done ]] && break
  while zpty -r -t vlz junk; do :; done
  zselect -t 5
done
zpty -d vlz
[[ -e $VL_MATCHES.done ]]
