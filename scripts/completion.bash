# bash completion for travkit, dvdata and dvctx (installed once under each
# program's name in share/bash-completion/completions).  The commands and
# options of dvdata and dvctx are read from their --help, so the completion
# follows the programs.  To try it from a build:
#   PATH=$PWD/build/bin:$PATH; . scripts/completion.bash
#
# Words are taken from the command line itself, split at blanks only, so
# "--ui=b" and "/data=D:\DATA\:DEMO" stay one word each; an option's value
# may follow after '=' or as the next word.  Replies are full words; bash
# replaces only the part after the word's last '=' or ':', so that part is
# what is handed back.

# The record files of the dictionary, by name.
_travkit_files="PROFILES BILLING USERS APPLICAT DOCTYPES CUSTOM COMMENT ACCESS SECURITY SECUSER
WORKSTATION CONTROL WORDS REPORTS REQUESTS VERSIONS DATASETS DSGROUPS DSGLOBAL RESTORE SCREEN
ACTIVITY JOBS STORE"
_travkit_codepages="437 850 852 860 863 865"

# Sets words, cword, cur (the word being completed) and prev.
_travkit_words() {
  local line=${COMP_LINE:0:COMP_POINT}
  read -ra words <<<"$line"
  if [ ${#words[@]} -eq 0 ] || [[ $line == *[[:space:]] ]]; then words+=(""); fi
  cword=$((${#words[@]} - 1))
  cur=${words[cword]}
  prev=${words[cword - 1]-}
}

# COMPREPLY from the candidates (-f files, -d directories, else words) for
# VALUE, each behind PREFIX.
_travkit_reply() {
  local prefix=$1 value=$2
  shift 2
  case "$1" in
    -f) COMPREPLY=($(compgen -f -- "$value")) ;;
    -d) COMPREPLY=($(compgen -d -- "$value")) ;;
    *) COMPREPLY=($(compgen -W "$*" -- "$value")) ;;
  esac
  [ -n "$prefix" ] && COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
  return 0
}

# Hands back what bash replaces: the part after the word's last '=' or ':'.
_travkit_finish() {
  local kept=${cur%"${cur##*[=:]}"}
  [ -n "$kept" ] && COMPREPLY=("${COMPREPLY[@]#"$kept"}")
  [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
  return 0
}

# The value of OPTION being completed, from "--opt=VALUE" or "--opt VALUE":
# sets option, value and prefix (what stands before the value in cur).
_travkit_option_value() {
  case "$cur" in
    --*=*) option=${cur%%=*} value=${cur#*=} prefix="$option=" ;;
    *) option=$prev value=$cur prefix="" ;;
  esac
}

_travkit() {
  local cur prev words cword option value prefix
  _travkit_words
  _travkit_option_value
  case "$option" in
    --ui) _travkit_reply "$prefix" "$value" tui batch script ;;
    --script | --transcript) _travkit_reply "$prefix" "$value" -f ;;
    --codepage) _travkit_reply "$prefix" "$value" $_travkit_codepages ;;
    --screen) _travkit_reply "$prefix" "$value" 640x480 800x600 1024x768 ;;
    --mapped-io) _travkit_reply "$prefix" "$value" auto on off ;;
    --drive | --windir | --program-dir) COMPREPLY=() ;;
    *)
      case "$cur" in
        -*)
          _travkit_reply "" "$cur" --drive= --windir= --program-dir= --ui= --script= --yes \
            --transcript= --screen= --codepage= --mapped-io= --help --version
          ;;
        /*) _travkit_reply "" "$cur" /data= /dir= /wid= /sid= /win= /dos ;;
        *=*) COMPREPLY=() ;;
        *) _travkit_reply "" "/$cur" /data= /dir= /wid= /sid= /win= /dos ;;
      esac
      ;;
  esac
  _travkit_finish
}

# The commands a tool's --help names ("usage: TOOL CMD ..." and the lines
# below it) and the long options it mentions.
_travkit_help_commands() {
  "$1" --help 2>&1 | sed -n "s/^\(usage:\)\{0,1\} *$(basename "$1") \([a-z][a-z-]*\).*/\2/p" | sort -u
}
_travkit_help_options() {
  { "$1" --help 2>&1 | grep -o -- '--[a-z][a-z-]*'; echo --help; echo --version; } | sort -u
}
# The options of one command, from its own --help, and those every command
# takes.
_dvdata_command_options() {
  { "$1" "$2" --help 2>&1 | grep -o -- '--[a-z][a-z-]*'
    echo --catalog-dir --drive --codepage --mapped-io --help; } | tr ' ' '\n' | sort -u
}
# The keys of a file (1 to its number of keys), from dvdata fields --json;
# nothing for a file the dictionary lacks.
_dvdata_keys() {
  local n
  n=$("$1" fields --json 2>/dev/null | grep -o "\"file\":\"${2^^}\"[^}]*\"keys\":[0-9]*" |
    sed 's/.*"keys"://')
  [ -n "$n" ] && [ "$n" -gt 0 ] && seq 1 "$n"
}

# dvdata's options that take a value (after '=' or as the next word).
_dvdata_value_options=" --catalog-dir --drive --codepage --key --dataset --mapped-io "

_dvdata() {
  local cur prev words cword option value prefix
  _travkit_words
  local tool=${words[0]} command="" file="" i args=0
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      --*=*) ;;
      -*) [[ $_dvdata_value_options == *" ${words[i]} "* ]] && ((i++)) ;;
      *)
        if [ -z "$command" ]; then
          command=${words[i]}
        else
          args=$((args + 1))
          [ "$args" -eq 2 ] && file=${words[i]}  # DIR FILE
        fi
        ;;
    esac
  done
  _travkit_option_value
  case "$option" in
    --catalog-dir) _travkit_reply "$prefix" "$value" -d ;;
    --codepage) _travkit_reply "$prefix" "$value" $_travkit_codepages ;;
    --key) _travkit_reply "$prefix" "$value" $(_dvdata_keys "$tool" "$file") ;;
    --mapped-io) _travkit_reply "$prefix" "$value" auto on off ;;
    --drive | --dataset) COMPREPLY=() ;;
    *)
      if [[ $cur == -* ]] && [ -n "$command" ]; then
        _travkit_reply "" "$cur" $(_dvdata_command_options "$tool" "$command")
      elif [[ $cur == -* ]]; then
        _travkit_reply "" "$cur" $(_travkit_help_options "$tool")
      elif [ -z "$command" ]; then
        _travkit_reply "" "$cur" $(_travkit_help_commands "$tool")
      elif [ "$command" = fields ]; then
        [ "$args" -eq 0 ] && _travkit_reply "" "${cur^^}" $_travkit_files  # FILE
      elif [ "$args" -eq 0 ] || { [ "$args" -eq 1 ] && [ "$command" = probe ]; }; then
        _travkit_reply "" "$cur" -d  # DIR, and probe's DIR_B
      elif [ "$args" -eq 1 ] && [ "$command" = load ]; then
        _travkit_reply "" "$cur" -f  # INPUT
      elif [ "$args" -eq 1 ] && [ "$command" != init ]; then
        _travkit_reply "" "${cur^^}" $_travkit_files  # FILE
      fi
      ;;
  esac
  _travkit_finish
}

_dvctx() {
  local cur prev words cword
  _travkit_words
  local tool=${words[0]}
  case "$cword:${words[1]-}" in
    1:*)
      case "$cur" in
        -*) _travkit_reply "" "$cur" $(_travkit_help_options "$tool") ;;
        *) _travkit_reply "" "$cur" $(_travkit_help_commands "$tool") ;;
      esac
      ;;
    2:build) COMPREPLY=($(compgen -f -X '!*.txt' -- "$cur") $(compgen -d -- "$cur")) ;;
    2:dump | 2:get | 3:build) COMPREPLY=($(compgen -f -X '!*.ctx' -- "$cur") $(compgen -d -- "$cur")) ;;
  esac
  _travkit_finish
}

complete -F _travkit travkit
complete -F _dvdata dvdata
complete -F _dvctx dvctx
