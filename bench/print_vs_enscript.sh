#!/usr/bin/env bash
# korvel print against enscript with ps2pdf, the same card for all, on one
# processor, in one run: cards of 100 to 100,000 short CR LF lines, three
# runs each, korvel print's time to hand the job to the tests' own print
# system (its queue held, so the print system's own work is left out) and
# enscript's to write the same text as PDF through ps2pdf (and, apart, as
# PostScript alone). With a second korvel, both builds side by side. Goal: korvel print at most 1.0 x
# enscript with ps2pdf for 10,000 lines and more. Prints; judges nothing.
# usage: bench/print_vs_enscript.sh KORVEL [KORVEL_BEFORE]   (as root, for the PDF printer)
set -uo pipefail
korvels=("$1")
[ $# -ge 2 ] && korvels+=("$2")
for tool in enscript ps2pdf; do
  command -v "$tool" >/dev/null || {
    echo "(passed by: no $tool here; scripts/bench installs it)"
    exit 0
  }
done
source "$(dirname "$0")/../tests/interop/cups.sh"
work=$(mktemp -d)
trap 'cancel -a PDF 2>/dev/null; cups_stop; rm -rf "$work"' EXIT
cups_start || exit $?
cupsdisable PDF || exit 1

now() { date +%s.%N; }
# seconds COMMAND...: the wall time of COMMAND on processor 0.
seconds() {
  local start
  start=$(now)
  taskset -c 0 "$@" >/dev/null || return 1
  awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'
}
# median A B C
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

printf '%8s  %-26s %-26s %-26s' lines "enscript+ps2pdf (s)" "enscript to PS (s)" "korvel (s)"
[ ${#korvels[@]} -eq 2 ] && printf ' %-26s' "korvel before (s)"
printf ' %s\n' "x enscript (medians)"
for lines in 100 1000 10000 100000; do
  card=$work/card-$lines.txt
  awk -v n="$lines" 'BEGIN { for (i = 1; i <= n; i++) printf "Line %06d of the registration card\r\n", i }' >"$card"
  runs=()
  for _ in 1 2 3; do runs+=("$(seconds bash -c 'enscript -q -B -f Courier12 -p - "$1" | ps2pdf - "$2"' - \
    "$card" "$work/enscript.pdf")"); done
  line=$(printf '%8d  %-26s' "$lines" "${runs[*]}")
  base=$(median "${runs[@]}")
  runs=()
  for _ in 1 2 3; do runs+=("$(seconds enscript -q -B -f Courier12 -p "$work/enscript.ps" "$card")"); done
  line+=$(printf ' %-26s' "${runs[*]}")
  ratios=""
  for korvel in "${korvels[@]}"; do
    runs=()
    for _ in 1 2 3; do runs+=("$(seconds "$korvel" print "$card")") || exit 1; done
    line+=$(printf ' %-26s' "${runs[*]}")
    ratios+=$(awk -v k="$(median "${runs[@]}")" -v e="$base" 'BEGIN { printf " %.2f", k / e }')
    cancel -a PDF
  done
  echo "$line$ratios"
done
