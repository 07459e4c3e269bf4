#!/usr/bin/env bash
# The Debian packages as an operator and a developer receive them: built by
# dpkg-buildpackage from a copy of the source in a temp folder, lintian
# clean of errors and warnings (an override only with its reason above it),
# korvel-service depending on no printing library, the library under its
# soname in the multiarch folder, and the programs run from the unpacked
# packages, with a host program built against the unpacked development
# package. Nothing is installed into the machine.
# usage: packages.sh SOURCE-FOLDER
set -euo pipefail
src=$1
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" >/dev/null ||
    { echo "skipped: $tool is not installed (./scripts/setup installs it)"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "packages: $*" >&2; exit 1; }

# Every override says why: a comment heads each group of overrides.
for file in "$src"/debian/*.lintian-overrides; do
  [ -e "$file" ] || continue
  awk -v file="$file" '/^#/ { reason = 1; next } /^$/ { reason = 0; next }
    !reason { print file ": no reason for " $0; bad = 1 } END { exit bad }' "$file" ||
    fail "an override without its reason"
done

# The source as it stands, without build folders or what git ignores.
mkdir "$work/korvel"
(cd "$src" && git ls-files -co --exclude-standard -z >"$work/files") ||
  fail "$src is not a git checkout: no list of its files"
tar -C "$src" --null -T "$work/files" --ignore-failed-read -cf - 2>/dev/null | tar -C "$work/korvel" -xf -
(cd "$work/korvel" && DEB_BUILD_OPTIONS=noautodbgsym dpkg-buildpackage -b -us -uc -J"$(nproc)") \
  >"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; fail "dpkg-buildpackage failed"; }

packages=(libkorvel1 libkorvel-dev korvel korvel-service)
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
root=$work/root
for package in "${packages[@]}"; do
  deb=$(echo "$work/${package}_"*.deb)
  [ -f "$deb" ] || fail "no package $package"
  lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian on $package"; }
  dpkg-deb -x "$deb" "$root"
done

depends=$(dpkg-deb -f "$work"/korvel-service_*.deb Depends)
if echo "$depends" | grep -Eiq 'cairo|pango|cups'; then
  fail "korvel-service depends on a printing library: $depends"
fi

lib=$root/usr/lib/$ma/libkorvel.so.1
[ -f "$lib" ] || fail "libkorvel1 has no usr/lib/$ma/libkorvel.so.1"
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libkorvel.so.1 ] || fail "soname '$soname'"

# The programs run from the unpacked packages.
export LD_LIBRARY_PATH=$root/usr/lib/$ma
for program in korvel korvel-line korvel-service; do
  "$root/usr/bin/$program" --help >/dev/null || fail "unpacked $program --help answered $?"
done

# A host program built through the unpacked pkg-config file and run.
export PKG_CONFIG_PATH=$root/usr/lib/$ma/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
flags=$(pkg-config --cflags --libs korvel) || fail "pkg-config knows no korvel"
# shellcheck disable=SC2086  # the flags are words
cc -Wall -Wextra -o "$work/consumer" "$src/tests/consumer/consumer.c" $flags
"$work/consumer" "$work/consumer.ini" >/dev/null || fail "a host of the unpacked library failed"
echo "packages: ${packages[*]} built, lintian clean, and run"
