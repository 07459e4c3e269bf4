#!/usr/bin/env bash
# The PDFs two builds of korvel print send for the same cards, compared to
# the byte but for their creation dates: a change that is meant to keep the
# pages exactly as they are keeps them so. The cards: a long card of short
# lines; random words, tabs, long words and lines of white space, with every
# kind of line break; lines ending in white space (spaces, tabs, no-break
# spaces, form feeds); a file line taller than the page; lines about the
# width of the page; runs of empty lines across a page break; no final
# break. Each job is kept in the held queue of the tests' own print system,
# where its document is exactly what korvel sent. Exits 1 when one differs.
# usage: bench/print_same_pdf.sh KORVEL KORVEL_BEFORE   (as root, for the PDF printer)
set -uo pipefail
ours=$1 before=$2
source "$(dirname "$0")/../tests/interop/cups.sh"
work=$(mktemp -d)
trap 'cancel -a PDF 2>/dev/null; cups_stop; rm -rf "$work"' EXIT
cups_start || exit $?
cupsdisable PDF || exit 1

python3 - "$work" <<'PY'
import random, sys
out, r = sys.argv[1], random.Random(7)
seps = ['\r\n', '\n', '\r', '\r\n\r\n', '\n\r']
def word():
    n = r.choice([1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 20, 90])
    return ''.join(r.choice('abcdefghijklmnopqrstuvwxyz&\xe9\xfc\x80\x85') for _ in range(n))
def mixed():
    k = r.random()
    if k < 0.1: return ''
    if k < 0.2: return ' '.join(word() for _ in range(r.randint(10, 60)))
    if k < 0.25: return '\t'.join(word() for _ in range(r.randint(1, 8)))
    if k < 0.3: return word() + ' ' * r.randint(1, 100) + word()
    if k < 0.35: return 'x' * r.randint(60, 400)
    if k < 0.4: return ' '.join(word() for _ in range(r.randint(1, 5))) + '   '
    return ' '.join(word() for _ in range(r.randint(1, 9)))
def ending():
    s = ''
    n = r.randint(0, 250)
    while len(s) < n:
        s += ''.join(r.choice('abcdefgh') for _ in range(r.randint(1, 12))) + r.choice(['', ' ', ' ', '-', '\t', '\xa0'])
    return s[:n] + ''.join(r.choice(' \t\xa0x-\x85\x0c\x0b') for _ in range(r.randint(0, 4)))
cards = {
    'short-lines': ''.join('Line %06d of the registration card\r\n' % i for i in range(1, 2001)),
    'mixed': ''.join(mixed() + r.choice(seps) for _ in range(3000)),
    'white-space-ends': ''.join(ending() + r.choice(seps) for _ in range(6000)),
    'taller-than-a-page': 'short\r\n' + ' '.join('w%04d' % i for i in range(40000)) + '\r\nend\r\n',
    'about-the-width': ''.join('y' * n + '\r\n' + 'y ' * n + '\r\n' + 'a' * (n - 1) + ' b\r\n' for n in range(60, 90)),
    'empty-lines': '\r\n' * 200 + 'x\r\n' + '\n' * 130 + 'y',
    'no-final-break': 'one\r\ntwo\r\nthree',
}
for name, text in cards.items():
    open(f'{out}/{name}.txt', 'wb').write(text.encode('latin-1'))
PY

job=0 failed=0
# sent JOB: the document of job JOB as the spooler holds it, without its date.
sent() { grep -av '/CreationDate' "$(printf '%s/spool/d%05d-001' "$KORVEL_CUPS_DIR" "$1")"; }
for card in "$work"/*.txt; do
  "$ours" print "$card" >/dev/null && "$before" print "$card" >/dev/null || exit 1
  job=$((job + 2))
  name=$(basename "$card" .txt)
  if cmp -s <(sent $((job - 1))) <(sent "$job"); then
    echo "same: $name ($(sent "$job" | wc -c) bytes)"
  else
    echo "DIFFERENT: $name"
    failed=1
  fi
done
exit $failed
