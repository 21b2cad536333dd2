# bash completion for travkit, dvdata and dvctx (installed once under each
# program's name in share/bash-completion/completions).  The commands and
# options of dvdata and dvctx are read from their --help, so the completion
# follows the programs.  To try it from a build:
#   PATH=$PWD/build/bin:$PATH; . scripts/completion.bash

# The record files of the dictionary, by name.
_travkit_files="PROFILES BILLING USERS APPLICAT DOCTYPES CUSTOM COMMENT ACCESS SECURITY SECUSER
WORKSTATION CONTROL WORDS REPORTS REQUESTS VERSIONS DATASETS DSGROUPS DSGLOBAL RESTORE SCREEN
ACTIVITY JOBS STORE"

# Sets cur (the word being completed, '=' and ':' kept in it) and the
# words and cword it belongs to.
_travkit_words() {
  if declare -F _init_completion >/dev/null; then
    _init_completion -n =: || return 1
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi
}

# Completes "--option=VALUE" for the value part: $1 the option, the rest the
# candidates (or -f for files, -d for directories).
_travkit_value() {
  local option=$1 value=${cur#*=}
  shift
  case "$1" in
    -f) COMPREPLY=($(compgen -f -- "$value")) ;;
    -d) COMPREPLY=($(compgen -d -- "$value")) ;;
    *) COMPREPLY=($(compgen -W "$*" -- "$value")) ;;
  esac
  COMPREPLY=("${COMPREPLY[@]/#/$option=}")
}

_travkit_trim() {
  declare -F __ltrim_colon_completions >/dev/null && __ltrim_colon_completions "$cur"
  return 0
}

_travkit() {
  local cur words cword
  _travkit_words || return
  # A value given as the next argument.
  case "${words[cword - 1]-}" in
    --ui) COMPREPLY=($(compgen -W "tui batch script" -- "$cur")); return ;;
    --script | --transcript) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --codepage) COMPREPLY=($(compgen -W "437 850 852 860 863 865" -- "$cur")); return ;;
    --drive | --windir | --program-dir | --screen) return ;;
  esac
  case "$cur" in
    --ui=*) _travkit_value --ui tui batch script ;;
    --script=* | --transcript=*) _travkit_value "${cur%%=*}" -f ;;
    --codepage=*) _travkit_value --codepage 437 850 852 860 863 865 ;;
    --screen=*) _travkit_value --screen 640x480 800x600 1024x768 ;;
    --drive=* | --windir=* | --program-dir=*) COMPREPLY=() ;;
    -*)
      COMPREPLY=($(compgen -W "--drive= --windir= --program-dir= --ui= --script= --yes
        --transcript= --screen= --codepage= --help --version" -- "$cur"))
      ;;
    /*)
      COMPREPLY=($(compgen -W "/data= /dir= /wid= /sid= /win= /dos" -- "$cur"))
      ;;
    *) COMPREPLY=($(compgen -W "/data= /dir= /wid= /sid= /win= /dos" -- "/$cur")) ;;
  esac
  [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
  _travkit_trim
}

# The commands a tool's --help names ("usage: TOOL CMD ..." and the lines
# below it) and the long options it mentions.
_travkit_help_commands() {
  "$1" --help 2>&1 | sed -n "s/^\(usage:\)\{0,1\} *$(basename "$1") \([a-z][a-z-]*\).*/\2/p" | sort -u
}
_travkit_help_options() {
  "$1" --help 2>&1 | grep -o -- '--[a-z][a-z-]*=\{0,1\}' | sort -u
}

# dvdata's options that take a value (after '=' or as the next argument).
_dvdata_value_options=" --catalog-dir --drive --codepage --key --dataset "

_dvdata() {
  local cur words cword
  _travkit_words || return
  local tool=${words[0]} command="" i args=0
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      -*) [[ $_dvdata_value_options == *" ${words[i]} "* ]] && ((i++)) ;;
      *) if [ -z "$command" ]; then command=${words[i]}; else args=$((args + 1)); fi ;;
    esac
  done
  case "${words[cword - 1]-}" in
    --catalog-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --codepage) COMPREPLY=($(compgen -W "437 850 852 860 863 865" -- "$cur")); return ;;
    --key) COMPREPLY=($(compgen -W "1 2 3" -- "$cur")); return ;;
    --drive | --dataset) return ;;
  esac
  case "$cur" in
    --catalog-dir=*) _travkit_value --catalog-dir -d ;;
    --drive=* | --dataset=*) COMPREPLY=() ;;
    --codepage=*) _travkit_value --codepage 437 850 852 860 863 865 ;;
    -*) COMPREPLY=($(compgen -W "$(_travkit_help_options "$tool")" -- "$cur")) ;;
    *)
      if [ -z "$command" ]; then
        COMPREPLY=($(compgen -W "$(_travkit_help_commands "$tool")" -- "$cur"))
      elif [ "$command" = fields ]; then
        [ "$args" -eq 0 ] && COMPREPLY=($(compgen -W "$_travkit_files" -- "${cur^^}"))  # FILE
      elif [ "$args" -eq 0 ]; then
        COMPREPLY=($(compgen -d -- "$cur"))  # DIR
      elif [ "$args" -eq 1 ] && [ "$command" = load ]; then
        COMPREPLY=($(compgen -f -- "$cur"))  # INPUT
      elif [ "$args" -eq 1 ] && [ "$command" != init ]; then
        COMPREPLY=($(compgen -W "$_travkit_files" -- "${cur^^}"))  # FILE
      fi
      ;;
  esac
  [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
  _travkit_trim
}

_dvctx() {
  local cur words cword
  _travkit_words || return
  local tool=${words[0]}
  case "$cword:${words[1]-}" in
    1:*)
      case "$cur" in
        -*) COMPREPLY=($(compgen -W "$(printf '%s\n' $(_travkit_help_options "$tool") --help --version |
          sort -u)" -- "$cur")) ;;
        *) COMPREPLY=($(compgen -W "$(_travkit_help_commands "$tool")" -- "$cur")) ;;
      esac
      ;;
    2:build) COMPREPLY=($(compgen -f -X '!*.txt' -- "$cur") $(compgen -d -- "$cur")) ;;
    2:dump | 2:get | 3:build) COMPREPLY=($(compgen -f -X '!*.ctx' -- "$cur") $(compgen -d -- "$cur")) ;;
  esac
}

complete -F _travkit travkit
complete -F _dvdata dvdata
complete -F _dvctx dvctx
