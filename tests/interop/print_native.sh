#!/usr/bin/env bash
# korvel print on a print system of our own (cups.sh), read back from the
# PDFs: pages break after the last whole line that fits, the next page
# beginning with the line break that stood there; tabs are expanded, "&" is
# printed as it is, the text ends at a NUL; an empty card is one empty page;
# a missing card 101 after an empty page; no printer 112; --printer NAME
# prints there. The rows a page holds come from the PDF itself (the line
# pitch and the page height), never from a constant.
# usage: print_native.sh KORVEL
set -uo pipefail
korvel=$1
source "$(dirname "$0")/cups.sh"
source "$(dirname "$0")/line.sh"   # check
work=$(mktemp -d)
trap 'cups_stop; rm -rf "$work"' EXIT
cd "$work" || exit 1

cups_start
rc=$?
[ "$rc" -eq 77 ] && exit 77
[ "$rc" -eq 0 ] || exit 1

jobs_sent=0
# print CARD [korvel options]: prints, waits for the PDF; sets rc and pdf.
print() {
  "$korvel" print "$@" >"$work/out" 2>&1
  rc=$?
  pdf=""
  if [ "$(lpstat -W all -o 2>/dev/null | wc -l)" -gt "$jobs_sent" ]; then
    jobs_sent=$((jobs_sent + 1))
    cups_wait_idle || exit 1
    pdf=$(cups_job_pdf "$jobs_sent")
  fi
}

pages() { pdfinfo "$1" | awk '/^Pages:/ { print $2 }'; }

# The rows of every page: "PAGE ROW TEXT" for each row with text, the row
# counted in line pitches from the top of the page's first row of text.
rows() {
  pdftotext -bbox "$1" - | awk '
    /<page / { page++ }
    /<word / {
      match($0, /yMin="[0-9.]+"/); y = substr($0, RSTART + 6, RLENGTH - 7) + 0
      match($0, />[^<]*</); w = substr($0, RSTART + 1, RLENGTH - 2)
      key = page " " y
      if (!(key in text)) { order[++n] = key; pg[n] = page; ys[n] = y }
      text[key] = text[key] == "" ? w : text[key] " " w
    }
    END {
      top = ys[1]; pitch = ys[2] - ys[1]
      for (i = 1; i <= n; i++) printf "%d %d %s\n", pg[i], int((ys[i] - top) / pitch + 0.5), text[order[i]]
    }'
}

# The line pitch, the page height and the width of a character in points,
# from a probe of two lines.
printf 'probe\r\nprobe\r\n' >probe.txt
print probe.txt
check "a card prints" 0 "$rc"
geometry=$(pdftotext -bbox "$pdf" - | awk '
  /<page / { match($0, /height="[0-9.]+"/); h = substr($0, RSTART + 8, RLENGTH - 9) }
  /<word / && n < 2 { match($0, /yMin="[0-9.]+"/); y[++n] = substr($0, RSTART + 6, RLENGTH - 7) }
  /<word / && !cw { match($0, /xMax="[0-9.]+"/); cw = substr($0, RSTART + 6, RLENGTH - 7) / 5 }
  END { printf "%d %.4f %.4f\n", int(h / (y[2] - y[1])), y[2] - y[1], cw }')
read -r per_page pitch char_width <<<"$geometry"
echo "page holds $per_page rows (pitch $pitch pt)"
[ "$per_page" -gt 10 ] || { echo "FAILED: implausible page: $geometry"; failed=1; }

# 150 short lines: page 1 holds per_page of them, every later page an empty
# row and per_page - 1 lines.
for i in $(seq 150); do printf 'Line %03d\r\n' "$i"; done >lines.txt
print lines.txt
check "150 lines print" 0 "$rc"
expected_pages=$((1 + (150 - per_page + per_page - 2) / (per_page - 1)))
check "150 lines take the pages of the rule" "$expected_pages" "$(pages "$pdf")"
expected=$(awk -v n=150 -v r="$per_page" 'BEGIN {
  for (i = 1; i <= n; i++) {
    if (i <= r) { page = 1; row = i - 1 } else { page = 2 + int((i - r - 1) / (r - 1)); row = 1 + (i - r - 1) % (r - 1) }
    printf "%d %d Line %03d\n", page, row, i
  } }')
if [ "$(rows "$pdf")" = "$expected" ]; then
  echo "ok: each line on its page and row, later pages beginning with an empty row"
else
  echo "FAILED: lines on pages and rows"
  diff <(echo "$expected") <(rows "$pdf") | head -20
  failed=1
fi
check "the job is named after the card as given" "(lines.txt)" "$(pdfinfo "$pdf" | awk '/^Title:/ { print $2 }')"
check "the page is the printer's default media" "$(lpoptions -p PDF -l | grep -o 'PageSize[^*]*\*[A-Za-z0-9]*' | sed 's/.*\*//')" \
  "$(pdfinfo "$pdf" | sed -n 's/^Page size:.*(\(.*\))$/\1/p')"

# Tabs, "&", and the end at a NUL.
printf 'Name:\tMary & Co\r\n&Abort\r\nbefore\0after\r\n' >marks.txt
print marks.txt
check "a card with tabs, & and a NUL prints" 0 "$rc"
check "& as it is, cut at the NUL" "$(printf 'Name: Mary & Co\n&Abort\nbefore')" \
  "$(pdftotext -layout "$pdf" - | sed 's/[[:space:]]*$//; s/  */ /g' | grep -v '^$')"
check "the tab expanded to the next stop of eight" 8 "$(pdftotext -bbox "$pdf" - | awk -v cw="$char_width" '
  />Mary</ { match($0, /xMin="[0-9.]+"/); print int(substr($0, RSTART + 6, RLENGTH - 7) / cw + 0.5) }')"

# A file line longer than the page is wrapped within it, short of the right
# margin of four characters.
long=$(for i in $(seq 60); do printf 'word%02d ' "$i"; done)
printf 'short\r\n%s\r\nend\r\n' "$long" >long.txt
print long.txt
check "a long line prints" 0 "$rc"
wrapped=$(rows "$pdf" | awk '{ print $2 }' | tail -n 1)
[ "$wrapped" -gt 2 ] && echo "ok: the long line wrapped onto $((wrapped - 1)) rows" ||
  { echo "FAILED: the long line did not wrap"; failed=1; }
check "no word is split" "$long" "$(pdftotext "$pdf" - | sed -n '/^word01/,/^end/p' | grep -v '^end' | tr '\n' ' ' | sed 's/  */ /g')"
margin=$(pdftotext -bbox "$pdf" - | awk -v cw="$char_width" '
  /<page / { match($0, /width="[0-9.]+"/); w = substr($0, RSTART + 7, RLENGTH - 8) }
  /<word / { match($0, /xMax="[0-9.]+"/); x = substr($0, RSTART + 6, RLENGTH - 7) + 0; if (x > m) m = x }
  END { print (m <= w - 4 * cw + 0.5) ? "kept" : "crossed " m " of " w }')
check "the right margin is kept" kept "$margin"

: >empty.txt
print empty.txt
check "an empty card answers 0" 0 "$rc"
check "an empty card is one empty page" "1:" "$(pages "$pdf"):$(pdftotext "$pdf" - | tr -d '[:space:]\f')"

print "$work/missing.txt"
check "a missing card answers 101" 101 "$rc"
check "after an empty page" "1:" "$(pages "$pdf"):$(pdftotext "$pdf" - | tr -d '[:space:]\f')"

print probe.txt --printer NoSuchPrinter
check "a chosen printer that does not exist answers 112" 112 "$rc"
check "and sends no job" "" "$pdf"

# No default printer: 112 and no job; --printer still prints.
cups_stop
cups_start --no-default || exit 1
jobs_sent=0
print probe.txt
check "no default printer answers 112" 112 "$rc"
check "and sends no job" "" "$pdf"
print probe.txt --ask
check "asking without a chooser takes the default: none, 112" 112 "$rc"
print probe.txt --printer PDF
check "--printer prints on that printer" 0 "$rc"
check "its PDF" "probe probe" "$(pdftotext "$pdf" - | tr -s '[:space:]\f' ' ' | sed 's/ $//')"
exit $failed
