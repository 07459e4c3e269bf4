#!/usr/bin/env bash
# The packages as an operator and a developer receive them.
#
# The Debian packages: built by dpkg-buildpackage from a copy of the source
# in a temp folder, lintian clean of errors and warnings (an override only
# with its reason above it), korvel-service depending on no printing
# library, the library under its soname in the multiarch folder, the manual
# pages and the service's unit, conffile and system user in their places,
# the unit verified by systemd-analyze, the service's maintainer scripts run
# in roots of their own (maintainer_scripts.sh), and the programs run from
# the unpacked packages: a host program built against the unpacked
# development package, and the service started as its unit starts it, as a
# user of its own, to take a call. Nothing is installed into the machine and
# no user is made on it.
#
# With --zip, the Windows kit that CPack makes from a win32 build: listed,
# and every file a host developer is promised found in it, with the DLLs
# named (KORVELLIB, and KORVELLIB64 when the build carries the win64 one).
# usage: packages.sh SOURCE-FOLDER | packages.sh --zip WIN32-BUILD-FOLDER DLL...
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-packages.XXXXXX")
service_pid='' notify_pid=''
stop() { for pid in $service_pid $notify_pid; do kill "$pid" 2>/dev/null || true; done; }
trap 'stop; rm -rf "$work"' EXIT
fail() { echo "packages: $*" >&2; exit 1; }

# The ZIP: the kit's top folder holds what docs/HOST-DEVELOPERS.md (the
# ZIP's README.md) lists, and every picture that the reference shows.
check_zip() {
  local build=$1 src
  shift
  src=$(cd "$(dirname "$0")/../.." && pwd)
  command -v unzip >/dev/null || { echo "skipped: unzip is not installed"; exit 77; }
  (cd "$build" && cpack -B "$work/zip" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
  local zip
  zip=$(echo "$work"/zip/*.zip)
  [ -f "$zip" ] || fail "cpack made no ZIP"
  unzip -Z1 "$zip" >"$work/listing"
  local top
  top=$(head -1 "$work/listing" | cut -d/ -f1)
  local expected=(README.md LICENSE CHANGELOG.md include/korvel.h lib/cmake/korvel/korvelConfig.cmake
    docs/reference.md bin/registration-screen.exe examples/python/register.py examples/python/README.md)
  local dll
  for dll in "$@"; do
    expected+=("bin/$dll.dll" "lib/$dll.lib" "lib/${dll,,}.def")
  done
  for file in "$src"/examples/registration-screen/* "$src"/examples/nsis/*; do
    expected+=("${file#"$src"/}")
  done
  for picture in $(grep -o '](\([a-z-]*\.png\))' "$src/docs/reference.md" | tr -d '()]' | sort -u); do
    expected+=("docs/$picture")
  done
  for file in "${expected[@]}"; do
    grep -qxF "$top/$file" "$work/listing" || { sed 's/^/    /' "$work/listing"; fail "the ZIP has no $file"; }
  done
  unzip -p "$zip" "$top/README.md" | cmp -s - "$src/docs/HOST-DEVELOPERS.md" ||
    fail "the ZIP's README.md is not docs/HOST-DEVELOPERS.md"
  echo "packages: $(basename "$zip") holds the kit, its documents and the samples"
  exit 0
}
[ "${1:-}" = --zip ] && shift && check_zip "$@"

src=$1
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" >/dev/null ||
    { echo "skipped: $tool is not installed (./scripts/setup installs it)"; exit 77; }
done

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

# The pages, the unit, the system user and the conffile where Debian's
# tools look for them.
unit=$root/lib/systemd/system/korvel-service.service
conffile=/etc/korvel/korvel-service.conf
web_conffile=/etc/korvel/korvel-web.conf
for file in usr/share/man/man1/korvel.1.gz usr/share/man/man1/korvel-line.1.gz \
            usr/share/man/man8/korvel-service.8.gz lib/systemd/system/korvel-service.service \
            usr/lib/sysusers.d/korvel-service.conf usr/share/doc/korvel-service/README.Debian.gz \
            lib/systemd/system/korvel-web.service usr/share/doc/korvel-service/web-readonly-role.sql \
            "${conffile#/}" "${web_conffile#/}"; do
  [ -f "$root/$file" ] || fail "no $file in the packages"
done
for file in "$conffile" "$web_conffile"; do
  dpkg-deb --ctrl-tarfile "$work"/korvel-service_*.deb | tar -xOf - ./conffiles | grep -qxF "$file" ||
    fail "$file is not a conffile of korvel-service"
  # It may hold the store's password: root's alone until the postinst gives
  # it to the group korvel.
  [ "$(stat -c '%a' "$root$file")" = 640 ] || fail "$file is shipped readable by all"
done
dpkg-deb --ctrl-tarfile "$work"/korvel-service_*.deb | tar -xOf - ./postinst | grep -q 'systemd-sysusers' ||
  fail "korvel-service's postinst makes no system user"
# What that postinst makes, made in a root of the test's own.
if command -v systemd-sysusers >/dev/null; then
  mkdir -p "$work/users/etc"
  systemd-sysusers --root="$work/users" "$root/usr/lib/sysusers.d/korvel-service.conf" >/dev/null 2>&1 ||
    fail "systemd-sysusers refused the package's sysusers file"
  grep -q '^korvel:x:[0-9]*:[0-9]*:.*:/var/lib/korvel:/usr/sbin/nologin$' "$work/users/etc/passwd" ||
    fail "the sysusers file makes no system user korvel without a login"
  grep -q '^korvel:' "$work/users/etc/group" || fail "the sysusers file makes no group korvel"
fi
status=0
"$(dirname "$0")/maintainer_scripts.sh" "$work"/korvel-service_*.deb || status=$?
[ "$status" = 0 ] || [ "$status" = 77 ] || fail "korvel-service's maintainer scripts"

# systemd-analyze verifies the unit in a root of its own: the unpacked
# packages, with the machine's kill and the targets the unit's default
# dependencies name, since the machine has no korvel-service installed.
if command -v systemd-analyze >/dev/null; then
  verify=$work/verify
  cp -a "$root" "$verify"
  mkdir -p "$verify/bin"
  cp /bin/kill "$verify/bin/"
  for target in sysinit basic shutdown network multi-user; do
    cp "/lib/systemd/system/$target.target" "$verify/lib/systemd/system/"
  done
  systemd-analyze verify --man=no --root="$verify" /lib/systemd/system/korvel-service.service \
    /lib/systemd/system/korvel-web.service >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "systemd-analyze verify"; }
  [ ! -s "$work/verify.log" ] || { cat "$work/verify.log"; fail "systemd-analyze verify has remarks"; }
else
  echo "packages: skipped systemd-analyze verify: systemd-analyze is not installed"
fi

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

# The service as its unit starts it: the unit's own ExecStart, its program
# and its configuration file taken from the unpacked packages, as a user of
# its own (an unused uid when the test runs as root, else the test's own
# user) without privileges, with the unit's umask, a state folder made 0700
# and a runtime folder 0755 for that user as StateDirectory and
# RuntimeDirectory make /var/lib/korvel and /run/korvel, the only places the
# unit lets it write, and a notify socket of the test's own that must hear
# READY=1. The configuration is a test copy of the conffile with its paths
# mapped into those folders, its port any free one and its ready file, as
# the conffile and the manual page show it, uncommented.
unit_value() { sed -n "s/^$1=//p" "$unit"; }
for setting in "Type=notify" "User=korvel" "StateDirectory=korvel" "StateDirectoryMode=0700" \
               "RuntimeDirectory=korvel" "UMask=0077"; do
  [ "$(unit_value "${setting%%=*}")" = "${setting#*=}" ] || fail "the unit has no $setting"
done
read -ra command <<<"$(unit_value ExecStart)"
state=$work/state/korvel runtime=$work/runtime/korvel
mkdir -p "$state" "$runtime"
chmod 0755 "$work" "$work/state" "$work/runtime" "$runtime"
chmod 0700 "$state"
page_ready=$(zcat "$root/usr/share/man/man8/korvel-service.8.gz" | sed -n 's/.*\\-\\-ready\\-file \([^ ]*\).*/\1/p')
[ "${page_ready%/*}" = /run/korvel ] || fail "the manual page's ready file '$page_ready' is not in /run/korvel"
config=$work/korvel-service.conf
sed -e "s|/var/lib/korvel/|$state/|g" -e "s|/run/korvel/|$runtime/|g" -e 's|^listen = .*|listen = 127.0.0.1:0|' \
  -e 's|^#\(ready-file = \)|\1|' "$root$conffile" >"$config"
grep -qx "db = $state/service.db" "$config" || fail "the conffile names no store in /var/lib/korvel"
ready=$(sed -n 's/^ready-file = //p' "$config")
[ "${ready%/*}" = "$runtime" ] || fail "the conffile's ready file is not in /run/korvel: $ready"
chmod 0644 "$config"

# The conffile shows every setting of the service's usage and none of its
# test faults (--test-faults and the fault options under it, up to the next
# blank line), and the service takes it as it is and with every line
# uncommented.
usage_options() { grep '^  --' | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }
service_usage=$("$root/usr/bin/korvel-service" --help | sed '/^call reaches/q')
service_options=$(sed '/^  --test-faults/,/^$/d' <<<"$service_usage" | usage_options |
  grep -vxE -- '--(config|check|version|help)')
service_faults=$(sed -n '/^  --test-faults/,/^$/p' <<<"$service_usage" | usage_options)
[ -n "$service_faults" ] || fail "the service's usage names no test fault"
for option in $service_options; do
  grep -qE "^#?${option#--} = " "$config" || fail "the conffile does not show the option $option"
done
for option in $service_faults; do
  ! grep -qE "^#? *${option#--} *=" "$config" || fail "the conffile offers the test fault $option"
done
# --check loads the certificate and key that the uncommented lines name:
# the tests' own, where the conffile puts them.
certs=$work/etc
mkdir "$certs" && sh "$src/tests/posix/tls_certs.sh" "$certs/" >"$work/certs.log" 2>&1 ||
  { cat "$work/certs.log"; fail "no certificates for the check"; }
cp "$certs/chain.pem" "$certs/service-chain.pem"
cp "$certs/server.key" "$certs/service.key"
sed -e 's/^#\([a-z-]* = \)/\1/' -e "s|/etc/korvel/|$certs/|g" "$config" >"$work/every-option.conf"
for file in "$config" "$work/every-option.conf"; do
  "$root/usr/bin/korvel-service" --config "$file" --check >"$work/check.log" 2>&1 ||
    { cat "$work/check.log"; fail "korvel-service --check refuses $(basename "$file")"; }
done
# The web console's conffile alike: every option of its usage shown, taken
# as it is and with every line uncommented.
web_config=$work/korvel-web.conf
cp "$root$web_conffile" "$web_config"
chmod 0644 "$web_config"
for option in $("$root/usr/bin/korvel-service" web --help | sed '/^usage: korvel-service web-user/q' | usage_options |
  grep -vxE -- '--(config|check|help)'); do
  grep -qE "^#?${option#--} = " "$web_config" || fail "the web conffile does not show the option $option"
done
sed 's/^#\([a-z-]* = \)/\1/' "$web_config" >"$work/every-web-option.conf"
for file in "$web_config" "$work/every-web-option.conf"; do
  "$root/usr/bin/korvel-service" web --config "$file" --check >"$work/check.log" 2>&1 ||
    { cat "$work/check.log"; fail "korvel-service web --check refuses $(basename "$file")"; }
done
for i in "${!command[@]}"; do
  case ${command[$i]} in
    "$conffile") command[i]=$config ;;
    /*) command[i]=$root${command[$i]} ;;
  esac
done

as_service=(setpriv --no-new-privs)
if [ "$(id -u)" = 0 ]; then
  uid=64900
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
  chown "$uid:$uid" "$state" "$runtime"
  as_service+=(--reuid="$uid" --regid="$uid" --clear-groups --inh-caps=-all --bounding-set=-all)
fi

# The notify socket: a datagram socket that keeps what it hears in a file.
notify=$work/notify
python3 - "$notify" >"$work/notified" <<'EOF' &
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o777)
s.settimeout(60)
try:
    while True:
        print(s.recv(4096).decode(errors="replace"), flush=True)
except socket.timeout:
    pass
EOF
notify_pid=$!
for _ in $(seq 100); do [ -S "$notify" ] && break; sleep 0.1; done
[ -S "$notify" ] || fail "no notify socket"

(umask 0077 && exec env -i PATH=/usr/bin:/bin LANG=C.UTF-8 LD_LIBRARY_PATH="$LD_LIBRARY_PATH" \
  STATE_DIRECTORY="$state" NOTIFY_SOCKET="$notify" "${as_service[@]}" "${command[@]}") 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 300); do
  [ -s "$ready" ] || ! kill -0 "$service_pid" 2>/dev/null && break
  sleep 0.1
done
[ -s "$ready" ] || { cat "$work/service.log"; fail "the service as its unit starts it did not listen"; }
address=$(grep -m1 '^tcp:' "$ready") || { cat "$ready"; fail "no tcp: line in the ready file"; }

"$root/usr/bin/korvel-service" call "$address" "$src/scripts/sample-card.txt" >"$work/call.log" 2>&1 ||
  { cat "$work/call.log" "$work/service.log"; fail "a call to the service as its unit starts it failed"; }
"$root/usr/bin/korvel-service" cards --db "$state/service.db" --list >"$work/cards" 2>&1 ||
  { cat "$work/cards"; fail "cards of the service's store"; }
grep -q '^call 1: complete' "$work/cards" || { cat "$work/cards"; fail "the call is not stored complete"; }
[ "$(stat -c %a "$state/service.db")" = 600 ] || fail "the store is not the service's alone (umask)"

kill "$service_pid"
status=0
wait "$service_pid" || status=$?
service_pid=
[ "$status" = 0 ] || { cat "$work/service.log"; fail "the service stopped with $status"; }
grep -qx 'READY=1' "$work/notified" || { cat "$work/notified"; fail "no READY=1 on the notify socket"; }
echo "packages: ${packages[*]} built, lintian clean, and run; the service as its unit runs it told" \
  "systemd it was ready and took a call"
