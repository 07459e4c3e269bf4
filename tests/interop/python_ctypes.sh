#!/usr/bin/env bash
# The Python example registers a card with the native library through ctypes
# over a pty of korvel-line: the answer is 0 and the service stored the card
# under the customer code, in text mode and in message-code mode; Ctrl-C
# during the dialing answers 110. And the header's version is the project's.
# usage: python_ctypes.sh LIBKORVEL KORVEL_LINE SOURCE_DIR
set -uo pipefail
lib=$1 line=$2 source=$3
example=$source/examples/python/register.py
work=$(mktemp -d)
trap 'stop_line; rm -rf "$work"' EXIT
source "$(dirname "$0")/line.sh"
export KORVEL_COM1 KORVEL_COM2=$work/no-port KORVEL_COM3=$work/no-port KORVEL_COM4=$work/no-port
# No network modem: the library's folder may hold a KORVELLIB.INI.
export KORVEL_INI=$work/no-KORVELLIB.INI

header_version=$(awk '/^#define KORVEL_VERSION_(MAJOR|MINOR) / { v = v sep $3; sep = "." } END { print v }' \
  "$source/include/korvel.h")
project_version=$(sed -n 's/^project(korvel VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
check "korvel.h's version is the project's" "${project_version:-no project version}" "$header_version"

card=$work/card.txt
printf 'Name: Mary Sample\r\nSerial: ET-0001\r\n' >"$card"

# Each case: name | the example's options beyond the card and the number | a report it prints.
while IFS='|' read -r name options report; do
  name=${name// /}
  start_line "$name"
  KORVEL_COM1=$work/$name/com1
  # shellcheck disable=SC2086  # the options are words
  python3 "$example" "$card" --phone 5551234 --customer A12 --library "$lib" $options >"$work/$name/python" 2>&1
  check "$name: the answer" 0 $?
  wait "$line_pid"
  grep -qxF "  $report" "$work/$name/python" ||
    { echo "FAILED: $name: no report '$report'"; cat "$work/$name/python"; failed=1; }
  grep -qx 'answer: 0 KORVEL_OK' "$work/$name/python" || { echo "FAILED: $name: no answer line"; failed=1; }
  check "$name: the stored card" "$(printf 'Name: Mary Sample\nSerial: ET-0001\n')" "$(stored_card "$name")"
  "$line" cards --db "$work/$name/db" --list | grep -q 'complete, customer 081A12,' ||
    { echo "FAILED: $name: no complete call of 081A12"; "$line" cards --db "$work/$name/db" --list; failed=1; }
done <<EOF
text  |--verbosity 1                  |Registration successful!
codes |--verbosity 4 --codes          |401 Registration successful!
EOF

# The signal handler runs in the library's message pump, during the call.
start_line abort --answer-after 8000
KORVEL_COM1=$work/abort/com1
python3 "$example" "$card" --phone 5551234 --library "$lib" --verbosity 1 >"$work/abort/python" 2>&1 &
python_pid=$!
for _ in $(seq 600); do grep -q 'Dialing the modem' "$work/abort/python" && break; sleep 0.05; done
kill -INT "$python_pid"
wait "$python_pid"
check "Ctrl-C answers 110" 110 $?
grep -q 'Aborting registration.' "$work/abort/python" || { echo "FAILED: no abort report"; failed=1; }
check "the port was closed after the abort" yes "$(port_closed abort)"
stop_line
exit $failed
