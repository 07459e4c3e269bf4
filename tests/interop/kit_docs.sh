#!/usr/bin/env bash
# The kit's documents name only what the kit holds: the win32 build installed
# as the ZIP has it, and in every Markdown file of it each link, each path
# that starts with a folder (the kit's own, or one of the source tree's that
# the kit lacks) and each file named by itself found in the kit. A comment
# for whoever writes the page (<!-- ... -->) is not read.
# usage: kit_docs.sh WIN32-BUILD-FOLDER
set -uo pipefail
build=$1
kit=$(mktemp -d "${TMPDIR:-/tmp}/korvel-kit.XXXXXX")
trap 'rm -rf "$kit"' EXIT
cmake --install "$build" --prefix "$kit" --component korvel >"$kit.log" 2>&1 ||
  { cat "$kit.log"; rm -f "$kit.log"; echo "FAILED: the install"; exit 1; }
rm -f "$kit.log"
cd "$kit" || exit 1

# The source tree's folders but those that builds make, which a document
# may name as what a build of the reader's makes; the kinds of the files the
# kit might hold, but the system's libraries and programs.
folders='bin|lib|include|docs|examples|src|tests|scripts|cmake|tools|service|sim|bench|fuzz|debian'
kinds='c|h|rc|py|sh|cmake|md|def|png'
shopt -s globstar nullglob
failed=0
while IFS= read -r doc; do
  here=$(dirname "$doc")
  text=$(sed -E 's/<!--.*-->//' "$doc")
  while IFS= read -r path; do
    # A path may be the kit's own (from its top) or the document's (from its
    # folder); a bare name may be anywhere in the kit.
    for each in $path $here/$path; do [ -e "$each" ] && continue 2; done
    echo "FAILED: $doc names ${path#\*\*/}, which the kit does not hold"
    failed=1
  done < <(
    grep -oE '\]\([^)#]+\)' <<<"$text" | sed 's/^](//; s/)$//' | grep -v '://' | sed "s|^|$here/|"
    grep -oE "(^|[ \`\"(])($folders)/[A-Za-z0-9._*/-]*" <<<"$text" | sed -E "s/^[ \`\"(]//; s/[.]+$//"
    grep -oE "(^|[ \`\"(])[A-Za-z0-9_-]+[.]($kinds)([ \`\"),:;]|$)" <<<"$text" |
      sed -E "s/^[ \`\"(]//; s/[ \`\"),:;]$//; s|^|**/|"
  )
done < <(find . -name '*.md' | sed 's|^\./||' | sort)
[ $failed -eq 0 ] && echo "ok: the kit's documents name only what it holds"
exit $failed
