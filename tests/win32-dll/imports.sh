#!/usr/bin/env bash
# The DLL's import table against its allowlists: only the system DLLs, and
# of them only functions that the oldest Windows of the DLL's kind exports,
# so that the DLL loads there: Windows 95 (with msvcrt.dll) and Windows NT
# 4.0 for KORVELLIB.dll, the first x64 Windows (XP x64 and Server 2003 x64,
# NT 5.2) for KORVELLIB64.dll. Also that the allowlists themselves name no
# later Windows, that the DLL's header asks for none, that the DLL carries
# no debug information but in a Debug build, and that it stays within the
# kit's 150 KB.
# Usage: imports.sh OBJDUMP DLL CONFIG ALLOWLIST...
set -euo pipefail
objdump=$1 dll=$2 config=$3
shift 3
allow=("$@")
header=$("$objdump" -p "$dll")

# The oldest Windows, as a number of the NT line (major * 100 + minor), and
# the allowlist entries it takes: x86 needs the Windows 95 family too.
if grep -q '^Magic.*PE32+' <<<"$header"; then
  oldest=502 windows="XP x64 or Server 2003 x64"
  late_entry='$4 != "3.1" && $4 != "3.5" && $4 != "3.51" && $4 != "4.0" && $4 != "5.0" && $4 != "5.1" && $4 != "5.2"'
else
  oldest=400 windows="Windows 95 or NT 4.0"
  late_entry='$3 != "95" || ($4 != "3.1" && $4 != "3.5" && $4 != "3.51" && $4 != "4.0")'
fi

# "DLL function" for every import, the DLL's name in upper case without .dll.
# An import by ordinal reads as a name no entry has.
imports=$(awk -F'\t' '
  /^$/ { name = "" }
  /^\tDLL Name: / { name = toupper($0); sub(/.*DLL NAME: /, "", name); sub(/\.DLL$/, "", name); next }
  name != "" && NF >= 3 && $3 ~ /^ *[0-9]+ +[^ ]/ { split($3, f, " "); print name, f[2] }' <<<"$header")
[ -n "$imports" ] || { echo "no imports read from $dll"; exit 1; }

status=0
while read -r lib fn; do
  entry=$(awk -v lib="$lib" -v fn="$fn" 'toupper($1) == lib && $2 == fn' "${allow[@]}")
  if [ -z "$entry" ]; then
    echo "not on the allowlist: $lib $fn"
    status=1
  fi
done <<< "$imports"

# An entry from a later Windows would let the DLL fail to load there.
late=$(awk "!/^#/ && NF { if ($late_entry) print }" "${allow[@]}")
if [ -n "$late" ]; then
  echo "allowlist entries that $windows lacks:"
  echo "$late"
  status=1
fi

# Windows refuses an image that asks for a later Windows than it is.
versions=$(awk -v oldest="$oldest" '
  /^Major(OSystem|Subsystem)Version/ { kind = $1; sub(/^Major/, "", kind); major[kind] = $2 }
  /^Minor(OSystem|Subsystem)Version/ { kind = $1; sub(/^Minor/, "", kind); minor[kind] = $2 }
  END { for (kind in major) if (major[kind] * 100 + minor[kind] > oldest) print kind, major[kind] "." minor[kind] }' \
  <<<"$header" | paste -sd ' ')
if [ -n "$versions" ]; then
  echo "$dll asks for a later Windows than $windows: $versions"
  status=1
fi

# (grep -q ends the pipe early: the headers are read in full first.)
sections=$("$objdump" -h "$dll")
if [ "$config" != Debug ] && grep -q ' \.debug_' <<<"$sections"; then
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
