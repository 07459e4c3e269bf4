#!/usr/bin/env bash
# host_tests.exe under Wine, each suite against korvel-line of its own on a
# pty mapped to COM1: the status window read back during a transmission, and
# a transmission started from inside the callback.
# usage: wine_host.sh KORVEL_LINE WINE_RUN HOST_TESTS_EXE
set -uo pipefail
line=$1 wine_run=$2 tests=$3
"$wine_run" --can-run "$tests" || exit 77
work=$(mktemp -d)
trap 'stop_line; rm -rf "$work"' EXIT
source "$(dirname "$0")/line.sh"

for suite in StatusWindow Nested; do
  start_line "$suite"
  KORVEL_WINE_COM1=$work/$suite/com1 "$wine_run" "$tests" --gtest_filter="$suite.*" 2>&1 | tr -d '\r'
  check "the $suite tests" 0 "${PIPESTATUS[0]}"
  wait "$line_pid"
  check "$suite: the service stored the one card" "$(printf 'Name: Mary Sample\nSerial: ET-0001\n' | od -c)" \
    "$(stored_card "$suite" | od -c)"
  check "$suite: the port was closed" yes "$(port_closed "$suite")"
done
exit $failed
