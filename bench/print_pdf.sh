#!/usr/bin/env bash
# Printing a long card on Linux: korvel print of LINES short CR LF lines
# (100,000 by default) on one processor, on the PDF printer of the tests'
# own print system. Reports the library's time (the page loop's layout,
# the PDF and its sending to CUPS) and, apart, the print system's time to
# turn the job into the final PDF, which is not the library's. Goal: the
# library's part under 10 s.
# usage: bench/print_pdf.sh KORVEL [LINES]     (as root, for the PDF printer)
set -uo pipefail
korvel=$1 lines=${2:-100000}
source "$(dirname "$0")/../tests/interop/cups.sh"
work=$(mktemp -d)
trap 'cups_stop; rm -rf "$work"' EXIT
cups_start || exit $?

awk -v n="$lines" 'BEGIN { for (i = 1; i <= n; i++) printf "Line %06d of the registration card\r\n", i }' \
  >"$work/card.txt"
now() { date +%s.%N; }
start=$(now)
taskset -c 0 "$korvel" print "$work/card.txt" || exit $?
sent=$(now)
cups_wait_idle 1800 || exit 1
done=$(now)
pages=$(pdfinfo "$(cups_job_pdf 1)" | awk '/^Pages:/ { print $2 }')
awk -v l="$lines" -v p="$pages" -v a="$start" -v b="$sent" -v c="$done" 'BEGIN {
  printf "%d lines, %d pages: korvel print %.2f s on one processor (goal 10 s); the print system %.2f s more\n",
    l, p, b - a, c - b }'
