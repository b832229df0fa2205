# Bash completion of bixarc. The commands and each command's options are read
# from the program's own usage text (bixarc --help, bixarc COMMAND --help), so
# that they never drift from what it accepts; a choice written "a|b|c" after
# an option completes its value.

# _bixarc_usage PROGRAM [COMMAND]: the usage text, one token a line.
_bixarc_usage() {
  "$1" ${2:+"$2"} --help 2>/dev/null | tr -s ' []' '\n\n\n'
}

_bixarc() {
  local cur prev program=${COMP_WORDS[0]} command=${COMP_WORDS[1]:-}
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()

  if [ "$COMP_CWORD" -eq 1 ]; then
    local commands
    commands=$("$program" --help 2>/dev/null | awk '$1 == "bixarc" && $2 ~ /^[a-z]+$/ { print $2 }')
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi

  local tokens
  tokens=$(_bixarc_usage "$program" "$command")
  # The value of an option that lists its choices (--method auto|lz|ppmd).
  local choices
  choices=$(printf '%s\n' "$tokens" | grep -A1 -x -- "$prev" | sed -n '2p')
  if [[ $prev == -* && -n $choices && $choices != [-=]* ]]; then
    case "$choices" in
      *"|"*) COMPREPLY=($(compgen -W "${choices//|/ }" -- "$cur")) ;;      # auto|lz|ppmd
      [0-9]*..[0-9]*) COMPREPLY=($(compgen -W "$(seq "${choices%%..*}" "${choices##*..}")" -- "$cur")) ;;
      DIR) COMPREPLY=($(compgen -d -- "$cur")) ;;
      N) ;;                                                               # a number
      *) COMPREPLY=($(compgen -f -- "$cur")) ;;                           # a file or a pattern
    esac
    return
  fi
  # --sfx=win32|win64|MODULE: bash splits the word at '=' ("--sfx" "=" "w").
  if [[ $prev == = && ${COMP_WORDS[COMP_CWORD-2]} == --sfx ]] || [[ $cur == = && $prev == --sfx ]]; then
    [ "$cur" = = ] && cur=
    COMPREPLY=($(compgen -W "win32 win64" -- "$cur") $(compgen -f -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    local options
    options=$(printf '%s\n' "$tokens" | tr '|=' '\n\n' | grep -E '^--?[a-z]' | sort -u)
    COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _bixarc bixarc
