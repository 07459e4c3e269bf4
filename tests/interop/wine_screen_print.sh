#!/usr/bin/env bash
# The registration screen's Print and "Print to..." under Wine, on a private
# print system's PDF printer: screen_driver.exe presses Print, then "Print
# to..." once with OK and once with Cancel in the Print Setup dialog; the
# PDFs show the two cards printed. Without root there is no PDF printer and
# it skips.
# usage: wine_screen_print.sh WINE_RUN SCREEN_DRIVER_EXE SCREEN_EXE
set -uo pipefail
wine_run=$1 driver=$2 screen=$3
"$wine_run" --can-run "$driver" || exit 77
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=cups.sh
. "$here/cups.sh"
cups_start
started=$?
[ $started -eq 0 ] || exit $started
trap cups_stop EXIT
failed=0

"$wine_run" "$driver" "Z:${screen//\//\\}" print 2>&1 | tr -d '\r'
[ "${PIPESTATUS[0]}" -eq 0 ] || failed=1
cups_wait_idle || failed=1

texts=""
for pdf in "$KORVEL_PDF_DIR"/*.pdf; do
  [ -e "$pdf" ] && texts+="$(pdftotext "$pdf" - 2>/dev/null)"$'\n'
done
for name in "Mary Default" "Mary Chosen"; do
  if [ "$(grep -c "^Name: $name\$" <<<"$texts")" = 1 ]; then
    echo "ok: one printed card of $name"
  else
    echo "FAILED: not one printed card of $name"; failed=1
  fi
done
pdfs=$(find "$KORVEL_PDF_DIR" -name '*.pdf' | wc -l)
[ "$pdfs" = 2 ] && echo "ok: two print jobs" || { echo "FAILED: $pdfs print jobs, not 2"; failed=1; }
exit $failed
