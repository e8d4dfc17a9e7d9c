# bash completion for brisklet and brisklet-get
_brisklet_get_options() {
  local cur=$1 prev=$2
  case $prev in
    --engine) COMPREPLY=($(compgen -W "0 1" -- "$cur")); return ;;
    --threads) COMPREPLY=($(compgen -W "8 16 32 64 128" -- "$cur")); return ;;
    --dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --password) COMPREPLY=(); return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--engine --threads --dir --password --help" -- "$cur"))
  fi
}

_brisklet() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "get --version --help" -- "$cur"))
  elif [[ ${COMP_WORDS[1]} == get ]]; then
    _brisklet_get_options "$cur" "$prev"
  fi
}

_brisklet_get() {
  _brisklet_get_options "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
}

complete -F _brisklet brisklet
complete -F _brisklet_get brisklet-get
