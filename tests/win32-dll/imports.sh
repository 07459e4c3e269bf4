#!/usr/bin/env bash
# The DLL's import table against its allowlist: only the system DLLs, and
# of them only functions that Windows 95 (with msvcrt.dll) and Windows NT 4.0
# export, so that the DLL loads there. Also that the allowlist itself names
# no later Windows, that the DLL's header asks for none, and that the DLL
# carries no debug information but in a Debug build, and that it stays
# within the kit's 150 KB.
# Usage: imports.sh OBJDUMP DLL ALLOWLIST CONFIG
set -euo pipefail
objdump=$1 dll=$2 allow=$3 config=$4

# "DLL function" for every import, the DLL's name in upper case without .dll.
# An import by ordinal reads as a name no entry has.
imports=$("$objdump" -p "$dll" | awk -F'\t' '
  /^$/ { name = "" }
  /^\tDLL Name: / { name = toupper($0); sub(/.*DLL NAME: /, "", name); sub(/\.DLL$/, "", name); next }
  name != "" && NF >= 3 && $3 ~ /^ *[0-9]+ +[^ ]/ { split($3, f, " "); print name, f[2] }')
[ -n "$imports" ] || { echo "no imports read from $dll"; exit 1; }

status=0
while read -r lib fn; do
  entry=$(awk -v lib="$lib" -v fn="$fn" 'toupper($1) == lib && $2 == fn' "$allow")
  if [ -z "$entry" ]; then
    echo "not on the allowlist: $lib $fn"
    status=1
  fi
done <<< "$imports"

# An entry from a later Windows would let the DLL fail to load there.
late=$(awk '!/^#/ && NF { if ($3 != "95" || ($4 != "3.1" && $4 != "3.5" && $4 != "3.51" && $4 != "4.0")) print }' "$allow")
if [ -n "$late" ]; then
  echo "allowlist entries that Windows 95 or NT 4.0 lack:"
  echo "$late"
  status=1
fi

# Windows 95 and NT 4.0 refuse an image that asks for a later Windows.
versions=$("$objdump" -p "$dll" | awk '/^Major(OSystem|Subsystem)Version/ && $2 > 4 { print $1, $2 }' | paste -sd ' ')
if [ -n "$versions" ]; then
  echo "$dll asks for a later Windows: $versions"
  status=1
fi

if [ "$config" != Debug ] && "$objdump" -h "$dll" | grep -q ' \.debug_'; then
  echo "$dll carries debug information"
  status=1
fi

size=$(stat -c %s "$dll")
if [ "$config" != Debug ] && [ "$size" -gt $((150 * 1024)) ]; then
  echo "$dll is $size bytes, more than the kit's 150 KB"
  status=1
fi

echo "$(wc -l <<< "$imports") imports from $(awk '{print $1}' <<< "$imports" | sort -u | tr '\n' ' ')"
echo "$size bytes"
exit $status
