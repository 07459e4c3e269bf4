#!/usr/bin/env bash
# Runs COMMAND and interrupts it (SIGINT, as Ctrl-C does) after MS
# milliseconds; answers its status.
# usage: interrupt_after.sh MS COMMAND...
ms=$1
shift
"$@" &
pid=$!
sleep "$(awk -v ms="$ms" 'BEGIN { print ms / 1000 }')"
kill -INT "$pid" 2>/dev/null
wait "$pid"
