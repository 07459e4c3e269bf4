#!/usr/bin/env bash
# Cards printed by the DLL under Wine on a private print system's PDF
# printer, read back from the PDFs: print_tests.exe prints and checks the
# answers, and writes what each card's PDF must hold to expect.txt:
#   CARD docname|pages|row height in points   a PDF titled docname, so many pages
#   PAGE n|empty rows|text                     page n's first text, below so many empty rows
#   HAS regex / LACKS regex                    the last card's text has it / has none of it
#   NOPDF docname                              no PDF titled docname
# usage: wine_print.sh WINE_RUN PRINT_TESTS_EXE
set -uo pipefail
wine_run=$1 program=$2
"$wine_run" --can-run "$program" || exit 77
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=cups.sh
. "$here/cups.sh"
cups_start
started=$?
[ $started -eq 0 ] || exit $started
work=$(mktemp -d /tmp/korvel-print.XXXXXX)
trap 'cups_stop; rm -rf "$work"' EXIT
failed=0
check() {   # what condition-status
  if [ "$2" -eq 0 ]; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi
}

"$wine_run" "$program" "Z:${work//\//\\}\\" | tr -d '\r'
check "the print program's own checks" "${PIPESTATUS[0]}"
cups_wait_idle || failed=1

# The PDF whose title is the document name.
declare -A pdf_of
for pdf in "$KORVEL_PDF_DIR"/*.pdf; do
  [ -e "$pdf" ] || continue
  title=$(pdfinfo "$pdf" 2>/dev/null | sed -n 's/^Title: *//p')
  pdf_of[$title]=$pdf
done

# yMin of the first word of page n.
first_word_top() {
  pdftotext -f "$2" -l "$2" -bbox "$1" - 2>/dev/null | grep -m1 '<word' | sed 's/.*yMin="\([0-9.]*\)".*/\1/'
}

pdf="" top1="" empty1=0 row=0
while IFS= read -r line; do
  line=${line%$'\r'}
  kind=${line%% *} rest=${line#* }
  case $kind in
    CARD)
      IFS='|' read -r name pages row <<<"$rest"
      pdf=${pdf_of[$name]:-}
      if [ -z "$pdf" ]; then check "a PDF of $name" 1; continue; fi
      got=$(pdfinfo "$pdf" | sed -n 's/^Pages: *//p')
      check "$name: $pages page(s), got $got" "$([ "$got" = "$pages" ]; echo $?)"
      ;;
    PAGE)
      [ -n "$pdf" ] || continue
      IFS='|' read -r n empty text <<<"$rest"
      got=$(pdftotext -f "$n" -l "$n" -layout "$pdf" - | sed 's/^ *//; s/ *$//' | grep -m1 -v '^$')
      check "page $n begins with '$text', got '$got'" "$([ "$got" = "$text" ]; echo $?)"
      top=$(first_word_top "$pdf" "$n")
      if [ "$n" = 1 ]; then
        top1=$top empty1=$empty
      else
        # Each empty row above the text moves it down by one row.
        awk -v t="$top" -v t1="$top1" -v e="$empty" -v e1="$empty1" -v r="$row" \
          'BEGIN { d = t - t1 - (e - e1) * r; exit !(d < 2 && d > -2) }'
        check "page $n: $empty empty row(s) above its text (top $top, page 1 at $top1, rows of $row pt)" $?
      fi
      ;;
    HAS | LACKS)
      [ -n "$pdf" ] || continue
      pdftotext -layout "$pdf" - | grep -Eq -- "$rest"
      status=$?
      [ "$kind" = LACKS ] && status=$((1 - status))
      check "${name##*\\}: $kind '$rest'" $status
      ;;
    NOPDF)
      check "no PDF of $rest" "$([ -z "${pdf_of[$rest]:-}" ]; echo $?)"
      ;;
  esac
done <"$work/expect.txt"
exit $failed
