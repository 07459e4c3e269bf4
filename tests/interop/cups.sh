#!/usr/bin/env bash
# A private print system for the printing tests: a cupsd of our own (its
# config, spool, cache, state and logs in a fresh folder, reachable only on a
# Unix socket there, no browsing, no device listing) with one PDF printer,
# "PDF", made the default. The system's own cupsd, if one runs, is never
# touched.
#
#   cups.sh [--no-default] COMMAND...   runs COMMAND against it, then stops it
#   source cups.sh; cups_start [--no-default]; ...; cups_stop
#
# Exported while it runs:
#   CUPS_SERVER      the socket; libcups (native, and Wine's winspool) talks there
#   CUPS_SERVERROOT  our config folder, so no client reads /etc/cups/client.conf
#   KORVEL_PDF_DIR   where the PDF printer writes each job's PDF
#   KORVEL_CUPS_DIR  the whole folder (logs in log/)
# --no-default: the printer exists but no default printer is set.
#
# The PDF printer (cups-pdf) reads its settings only from /etc/cups: this run
# gets its own instance, cups-pdf:/NAME, whose /etc/cups/cups-pdf-NAME.conf
# sends the PDFs to KORVEL_PDF_DIR; the file is removed when the run stops.
# cups-pdf runs only as root, so without root the harness answers 77 (skip).
# Never list devices here (lpinfo -v): the serial backend would open
# /dev/ttyS* to look for printers.

cups_pid=""
cups_pdf_conf=""

cups_start() {
  local default=yes
  [ "${1:-}" = "--no-default" ] && default=no
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the PDF printer needs root" >&2
    return 77
  fi
  KORVEL_CUPS_DIR=$(mktemp -d /tmp/korvel-cups.XXXXXX)
  local dir=$KORVEL_CUPS_DIR
  # Filters run as lp and must reach the temp and spool folders.
  chmod 755 "$dir"
  mkdir -p "$dir/etc/ppd" "$dir/spool/tmp" "$dir/cache" "$dir/state" "$dir/log" "$dir/pdf" "$dir/pdf-spool"
  cat >"$dir/etc/cups-files.conf" <<EOF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
User lp
Group lp
SystemGroup root
FileDevice No
Sandboxing Relaxed
EOF
  cat >"$dir/etc/cupsd.conf" <<EOF
Listen $dir/cups.sock
Browsing No
BrowseLocalProtocols none
WebInterface No
LogLevel info
MaxLogSize 0
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
  printf 'ServerName %s\n' "$dir/cups.sock" >"$dir/etc/client.conf"

  local instance
  instance=$(basename "$dir" | tr -dc 'A-Za-z0-9')
  cups_pdf_conf=/etc/cups/cups-pdf-$instance.conf
  cat >"$cups_pdf_conf" <<EOF
Out $dir/pdf
AnonDirName $dir/pdf
Spool $dir/pdf-spool
Log $dir/log
Grp root
EOF

  export CUPS_SERVER=$dir/cups.sock CUPS_SERVERROOT=$dir/etc KORVEL_PDF_DIR=$dir/pdf KORVEL_CUPS_DIR
  # Under the leak checker: what fontconfig loses of its own is not ours.
  export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/fontconfig.lsan
  unset LPDEST PRINTER
  cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" 2>"$dir/log/cupsd.out" &
  cups_pid=$!
  local _
  for _ in $(seq 600); do
    lpstat -r 2>/dev/null | grep -q 'is running' && break
    kill -0 "$cups_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! lpstat -r 2>/dev/null | grep -q 'is running'; then
    echo "cups.sh: cupsd did not start" >&2
    cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null
    cups_stop
    return 1
  fi
  # pdftocairo keeps a PDF job's text as text: the default renderer turns
  # it into outlines, which pdftotext cannot read back.
  lpadmin -p PDF -v "cups-pdf:/$instance" -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd -E \
    -o pdftops-renderer-default=pdftocairo 2>/dev/null || { cups_stop; return 1; }
  if [ "$default" = yes ]; then
    lpadmin -d PDF || { cups_stop; return 1; }
  fi
}

cups_stop() {
  if [ -n "$cups_pid" ]; then
    kill "$cups_pid" 2>/dev/null
    wait "$cups_pid" 2>/dev/null
    cups_pid=""
  fi
  [ -n "$cups_pdf_conf" ] && rm -f "$cups_pdf_conf"
  cups_pdf_conf=""
  [ -n "${KORVEL_CUPS_DIR:-}" ] && [ -z "${KORVEL_KEEP_CUPS:-}" ] && rm -rf "$KORVEL_CUPS_DIR"
  return 0
}

# cups_job_pdf ID: the PDF of job ID (cups-pdf ends its names with job_ID).
cups_job_pdf() {
  ls "$KORVEL_PDF_DIR"/*job_"$1".pdf 2>/dev/null | head -n 1
}

# cups_wait_idle [SECONDS]: waits until the print system has no unfinished
# job, so every PDF of the jobs sent so far is complete. Generous by default.
cups_wait_idle() {
  local limit=$(( ${1:-180} * 10 )) _
  for _ in $(seq "$limit"); do
    [ -z "$(lpstat -W not-completed -o 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  echo "cups.sh: jobs still unfinished: $(lpstat -W not-completed -o)" >&2
  return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  args=()
  [ "${1:-}" = "--no-default" ] && { args=(--no-default); shift; }
  trap cups_stop EXIT
  trap 'exit 130' INT TERM
  cups_start "${args[@]}" || exit $?
  "$@"
  exit $?
fi
