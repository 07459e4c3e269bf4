#!/usr/bin/env bash
# The command line refuses bad input with a clear message and exit 2 before
# the library sees it, names what it tried when it fails, and warns about
# cards a person would not mean to send. COM1 to COM4 name paths that do not
# exist, or a pty of korvel-line where a modem is needed: nothing here opens
# a device.
# usage: cli.sh KORVEL KORVEL_LINE
set -uo pipefail
korvel=$1 line=$2 line_pid=
work=$(mktemp -d)
trap 'stop_line; rm -rf "$work"' EXIT
source "$(dirname "$0")/line.sh"
export KORVEL_COM1=$work/no-com1 KORVEL_COM2=$work/no-com2 KORVEL_COM3= KORVEL_COM4=$work/no-com4
export KORVEL_PROFILE_DIR=$work/profiles
mkdir -p "$KORVEL_PROFILE_DIR"

card=$work/card.txt
printf 'Name: Mary Sample\r\n' >"$card"
: >"$work/empty.txt"
printf 'Name:\x1aNOT' >"$work/cut.txt"
head -c 2097152 /dev/zero | tr '\0' 'x' >"$work/large.txt"
mkfifo "$work/fifo"

# run NAME STATUS TEXT ARGS...: korvel ARGS exits with STATUS and TEXT is a
# line of what it wrote (stdout and stderr together; "-" for no check).
run() {
  local name=$1 status=$2 text=$3
  shift 3
  "$korvel" "$@" >"$work/out" 2>&1
  local got=$?
  check "$name: exit status" "$status" "$got"
  if [ "$text" != - ] && ! grep -qF -- "$text" "$work/out"; then
    echo "FAILED: $name: no line with '$text' in:"
    sed 's/^/    /' "$work/out"
    failed=1
  fi
}

# Each case: name | exit status | a line of the output | the arguments (as a shell word list).
trim() { local t=${1#"${1%%[! ]*}"}; echo "${t%"${t##*[! ]}"}"; }
while IFS='|' read -r name status text args; do
  eval "set -- $args"
  run "$(trim "$name")" "$(trim "$status")" "$(trim "$text")" "$@"
done <<EOF
port 7                 |2  |korvel: port must be 1 to 4          |transmit "$card" --phone 5551234 --port 7
port 0                 |2  |korvel: port must be 1 to 4          |transmit "$card" --phone 5551234 --port 0
find-modem port 5      |2  |korvel: port must be 1 to 4          |find-modem --port 5
baud 12345             |2  |baud must be one of 1200, 2400, 4800, 9600, 19200, 38400, or 0|transmit "$card" --phone 5551234 --baud 12345
baud 14400             |2  |baud must be one of                  |transmit "$card" --phone 5551234 --baud 14400
find-modem baud 0      |2  |baud must be one of 1200, 2400, 4800, 9600, 19200, 38400|find-modem --baud 0
speaker 7              |2  |korvel: speaker must be 0 to 3       |transmit "$card" --phone 5551234 --speaker 7
speaker -1             |2  |korvel: speaker must be 0 to 3       |transmit "$card" --phone 5551234 --speaker -1
protocol 99            |2  |korvel: protocol must be 2 to 13     |transmit "$card" --phone 5551234 --protocol 99
protocol 1             |2  |korvel: protocol must be 2 to 13     |transmit "$card" --phone 5551234 --protocol 1
blocksize 5000         |2  |korvel: blocksize must be 128 to 2048|transmit "$card" --phone 5551234 --blocksize 5000
blocksize 127          |2  |korvel: blocksize must be 128 to 2048|transmit "$card" --phone 5551234 --blocksize 127
dial-tries 0           |2  |korvel: dial-tries must be at least 1|transmit "$card" --phone 5551234 --dial-tries 0
dial-wait 0            |2  |korvel: dial-wait must be 1 to 86400 |transmit "$card" --phone 5551234 --dial-wait 0
dial-wait 3000000      |2  |korvel: dial-wait must be 1 to 86400 |transmit "$card" --phone 5551234 --dial-wait 3000000
verbosity 5            |2  |korvel: verbosity must be 0 to 4     |transmit "$card" --phone 5551234 --verbosity 5
verbosity -1           |2  |korvel: verbosity must be 0 to 4     |transmit "$card" --phone 5551234 --verbosity -1
not a number           |2  |korvel: --port needs a number        |transmit "$card" --phone 5551234 --port 1x
beyond 32 bits         |2  |korvel: --dial-tries needs a number  |transmit "$card" --phone 5551234 --dial-tries 4294967297
no value               |2  |korvel: --blocksize needs a number   |transmit "$card" --phone 5551234 --blocksize
empty phone            |2  |korvel: --phone needs a value        |transmit "$card" --phone ""
no phone               |2  |korvel: transmit needs a CARD and --phone NUMBER|transmit "$card"
two cards              |2  |korvel: unexpected argument b.txt    |transmit "$card" b.txt --phone 5551234
unknown option         |2  |korvel: unknown option --bogus       |transmit "$card" --phone 5551234 --bogus
transmit-only option   |2  |korvel: unknown option --phone       |find-modem --phone 5551234
unknown command        |2  |korvel: unknown command bogus        |bogus
no command             |2  |usage: korvel transmit               |
help                   |0  |usage: korvel transmit               |--help
-h                     |0  |usage: korvel transmit               |-h
transmit --help        |0  |where the modem search starts        |transmit --help
transmit card --help   |0  |usage: korvel transmit               |transmit "$card" --phone 5551234 --help
find-modem -h          |0  |usage: korvel transmit               |find-modem -h
print --help           |0  |usage: korvel transmit               |print --help
inventory --help       |0  |usage: korvel transmit               |inventory --help
stamp --help           |0  |usage: korvel transmit               |stamp --help
print: no card         |2  |korvel: print needs a CARD           |print
print: no printer name |2  |korvel: --printer needs a printer's name|print "$card" --printer
print: unknown option  |2  |korvel: unknown option --bogus       |print "$card" --bogus
print: two cards       |2  |korvel: unexpected argument b.txt    |print "$card" b.txt
inventory: argument    |2  |korvel: unexpected argument x        |inventory x
message: not a number  |2  |korvel: a message ID is a number, not x|message x
message: none          |1  |korvel: no message 103               |message 103
missing card           |101|the card file $work/missing.txt cannot be read: no such file|transmit "$work/missing.txt" --phone 5551234
a folder as card       |101|the card file $work cannot be read: it is not a regular file|transmit "$work" --phone 5551234
a FIFO as card         |101|the card file $work/fifo cannot be read: it is not a regular file|transmit "$work/fifo" --phone 5551234
no modem               |104|korvel: no modem found on COM1 to COM4 (104)|transmit "$card" --phone 5551234 --verbosity 0
no modem: COM1         |104|  COM1 is $work/no-com1 (from KORVEL_COM1)|transmit "$card" --phone 5551234 --verbosity 0
no modem: COM3         |104|  COM3 is nothing (KORVEL_COM3 is empty)|transmit "$card" --phone 5551234 --verbosity 0
no modem: the variables|104|KORVEL_COM1 to KORVEL_COM4 name the device of each port|find-modem
search from COM3       |104|korvel: no modem found on COM3 to COM4|find-modem --port 3
empty card             |104|korvel: warning: the card $work/empty.txt is empty|transmit "$work/empty.txt" --phone 5551234
control-Z              |104|korvel: warning: the card $work/cut.txt ends at the control-Z at byte 5: the 3 bytes after it are not sent|transmit "$work/cut.txt" --phone 5551234
megabytes              |104|korvel: warning: the card $work/large.txt holds 2097152 bytes, at least 145 minutes at 2400 baud|transmit "$work/large.txt" --phone 5551234
stamp set              |0  |-                                    |stamp set "$work/p.ini" Serial ET-0001
stamp reads back       |0  |ET-0001                              |stamp get "$work/p.ini" Serial
stamp: no such folder  |1  |korvel: the stamp Serial was not written to $work/no-folder/p.ini|stamp set "$work/no-folder/p.ini" Serial ET-0001
stamp: key with =      |1  |korvel: the stamp a=b                |stamp set "$work/p.ini" a=b value
stamp: key with a line break|1|korvel: the stamp a              |stamp set "$work/p.ini" \$'a\nb' value
stamp: value with a line break|1|korvel: the stamp Note was not written|stamp set "$work/p.ini" Note \$'one\ntwo'
stamp: quoted value    |0  |warning: the stamp Note in $work/p.ini reads back as "one"|stamp set "$work/p.ini" Note '"one"'
stamp: too long        |111|korvel: a stamp holds at most 80 characters|stamp set "$work/p.ini" Note $(printf 'x%.0s' {1..81})
EOF

# The search names only the ports it tried.
"$korvel" find-modem --port 3 >"$work/out" 2>&1
grep -q 'COM[12] is' "$work/out" && { echo "FAILED: a search from COM3 names COM1 or COM2"; failed=1; }

# With a modem: a busy number and one that rings out name the modem's answer,
# a number the modem's command line cannot hold is not dialled;
# an empty card and a card cut short at a control-Z are warned about and sent.
start_line modem --busy 5550000
KORVEL_COM1=$work/modem/com1
run "busy" 106 "korvel: dialing failed, the modem answered BUSY (106)" \
  transmit "$card" --phone 5550000 --dial-tries 1 --verbosity 0
run "no answer" 106 "korvel: dialing failed, the modem gave no answer within 2 seconds of dialing (106)" \
  transmit "$card" --phone 5559999 --dial-tries 1 --dial-wait 2 --verbosity 0
run "a number too long to dial" 106 "korvel: dialing failed before the number was dialled (106)" \
  transmit "$card" --phone "$(printf '5%.0s' {1..251})" --verbosity 0
stop_line
for sent in empty cut; do
  start_line "$sent"
  KORVEL_COM1=$work/$sent/com1
  run "$sent card is sent" 0 "korvel: warning: the card $work/$sent.txt" \
    transmit "$work/$sent.txt" --phone 5551234 --verbosity 0
  wait "$line_pid"
done
check "the empty card is stored empty" "" "$(stored_card empty)"
check "the cut card is stored up to the control-Z" "Name:" "$(stored_card cut)"
exit $failed
