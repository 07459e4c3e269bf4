#!/usr/bin/env bash
# korvel.h as a Windows host's compiler sees it: it compiles as C and as C++
# (the oldest standards and the newest) without a warning, declares every
# export of the .def, and refers to each by the name the .def links it by
# (on x86 with the underscore of C names, a stdcall one decorated with the
# size of its arguments; on x64, which has neither, by the plain name), and
# its handles and the report of a StatusCallback hold a pointer. With a compiler
# whose default convention can be made stdcall (clang in MSVC mode, as /Gz
# does), the code that refers to the exports and calls a StatusCallback must
# come out the same either way: the header states every convention itself.
#
#   korvel_h.sh DEF INCLUDE-DIR CC CXX [--stdcall-default FLAG] [FLAGS...]
set -euo pipefail
def=$1 include=$2 cc=$3 cxx=$4
shift 4
stdcall_default=()
if [ "${1:-}" = --stdcall-default ]; then
  read -ra stdcall_default <<<"$2"
  shift 2
fi
flags=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-header.XXXXXX")
trap 'rm -rf "$work"' EXIT

# An export's name and the symbol it is linked by:
# "Korvel_Hardware = Korvel_Hardware@4 @7" gives "Korvel_Hardware Korvel_Hardware@4".
exports=$(awk '$1 ~ /^Korvel_/ { print $1, ($2 == "=" ? $3 : $1) }' "$def")
[ -n "$exports" ] || { echo "no exports in $def" >&2; exit 1; }

{
  echo '#include "korvel.h"'
  echo '#ifdef __cplusplus'
  echo 'extern "C" {'
  echo '#endif'
  echo 'typedef void (KORVEL_CDECL *AnyFunction)(void);'
  echo 'AnyFunction exports[] = {'
  while read -r name _; do echo "  (AnyFunction)$name,"; done <<<"$exports"
  echo '};'
  echo 'void KORVEL_CDECL Report(StatusCallback callback) { callback(401); }'
  echo 'typedef char WindowHoldsAPointer[sizeof(KorvelWindow) == sizeof(void *) ? 1 : -1];'
  echo 'static void KORVEL_STDCALL TakesAPointer(intptr_t report) { (void)report; }'
  echo 'StatusCallback reportHoldsAPointer = TakesAPointer;'
  echo '#ifdef __cplusplus'
  echo '}'
  echo '#endif'
} >"$work/use.c"

# x86 gives C names an underscore; x64 does not.
underscore=_
defines=$("$cc" "${flags[@]}" -dM -E -x c /dev/null)
if grep -q '^#define _WIN64 ' <<<"$defines"; then underscore=; fi

status=0
for lang in c:c89 c:c17 c++:c++98 c++:c++20; do
  compiler=$cc
  [ "${lang%%:*}" = c++ ] && compiler=$cxx
  std=${lang#*:}
  compile() {   # OUTPUT EXTRA-FLAGS...
    local out=$1
    shift
    "$compiler" "${flags[@]}" "$@" -x "${lang%%:*}" -std="$std" -Wall -Wextra -pedantic -Werror \
      -I"$include" -S -o "$out" "$work/use.c"
  }
  if ! compile "$work/default.s"; then
    echo "korvel.h does not compile as $std" >&2
    status=1
    continue
  fi
  while read -r name symbol; do
    if ! grep -Eq "(^|[^A-Za-z0-9_@])$underscore$symbol(\$|[^A-Za-z0-9_@])" "$work/default.s"; then
      echo "$std: $name is not referred to as $underscore$symbol" >&2
      status=1
    fi
  done <<<"$exports"
  if [ ${#stdcall_default[@]} -gt 0 ]; then
    compile "$work/stdcall.s" "${stdcall_default[@]}"
    if ! diff -u "$work/default.s" "$work/stdcall.s" >&2; then
      echo "$std: korvel.h leaves a calling convention to the compiler" >&2
      status=1
    fi
  fi
done
exit $status
