#!/usr/bin/env bash
# Each program's manual page and its --help agree: every --option that the
# program's usage names (its commands' usage too) is in the page, and every
# option that the page describes in a list of options is one the usage
# names. The pages also format without a warning of man or groff, as
# lintian reads them.
# usage: manpages.sh MAN-FOLDER KORVEL KORVEL-LINE KORVEL-SERVICE
set -uo pipefail
man_dir=$1 korvel=$2 line=$3 service=$4
failed=0

# The --options of a text, one a line.
options() { grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }

# The usage of a program and of its commands, stdout and stderr alike: a
# command without a --help of its own answers with the program's usage.
usage() {
  local program=$1
  shift
  "$program" --help 2>&1
  for command in "$@"; do "$program" "$command" --help 2>&1; done
}

# The page's text with its escapes for dashes and fonts taken out.
plain() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\f(..//g' -e 's/\\%//g' "$1"; }

# The options a page describes: those that open the tag of an item
# (the line after .TP), in OPTIONS and in the commands' lists alike. --help
# is how the usage was asked for, so the usage need not name it.
described() {
  plain "$1" | awk 'tag { sub(/^\.[A-Z]+ +/, ""); if ($0 ~ /^"?--/) print; tag = 0; next }
                    /^\.TP/ { tag = 1 }' | options | grep -vx -- --help
}

# check PAGE PROGRAM [COMMAND ...]
check() {
  local page=$man_dir/$1 program=$2
  shift 2
  [ -f "$page" ] || { echo "FAILED: no page $page"; failed=1; return; }
  local help page_options missing extra
  "$program" --help >/dev/null 2>&1 || { echo "FAILED: $program --help answered $?"; failed=1; }
  help=$(usage "$program" "$@" | options)
  page_options=$(plain "$page" | options)
  [ -n "$help" ] || { echo "FAILED: $program --help names no option"; failed=1; return; }
  missing=$(comm -23 <(echo "$help") <(echo "$page_options"))
  extra=$(comm -13 <(echo "$help") <(described "$page"))
  if [ -n "$missing" ]; then
    echo "FAILED: $(basename "$page") lacks what $(basename "$program") --help names: ${missing//$'\n'/ }"
    failed=1
  fi
  if [ -n "$extra" ]; then
    echo "FAILED: $(basename "$page") describes what $(basename "$program") --help does not name: ${extra//$'\n'/ }"
    failed=1
  fi
  if command -v man >/dev/null; then
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
      echo "FAILED: $(basename "$page") formats with warnings:"
      sed 's/^/    /' <<<"$warnings"
      failed=1
    fi
  fi
}

check korvel.1 "$korvel"
check korvel-line.1 "$line" cards
check korvel-service.8 "$service" call cards backup web
[ "$failed" = 0 ] && echo "manpages: every page agrees with its program's --help"
exit "$failed"
