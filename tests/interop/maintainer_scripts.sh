#!/usr/bin/env bash
# korvel-service's maintainer scripts, run as dpkg runs them on a machine
# where no systemd runs (a container), each time in a root of the test's
# own: a chroot with the machine's /usr read-only, the package's unit and
# sysusers file over it, and an /etc and a /var of its own, in a mount
# namespace that ends with the script. Nothing of the machine changes: no
# user, no folder, no override is made on it.
#
# A first install makes the user korvel, its state folder (korvel's, 0700)
# and gives the conffile to the group korvel (0640, as an override dpkg
# keeps); a configuration after it keeps what the administrator changed. An
# upgrade from 1.6-1 gives the group to a conffile as 1.6-1 left it and
# leaves one whose owner was changed by hand. A purge keeps a state folder
# with a store in it, saying so, removes an empty one, and removes the
# conffile's override. Needs root for the mounts and the chroot; skips
# otherwise.
# usage: maintainer_scripts.sh KORVEL-SERVICE-DEB
set -euo pipefail
deb=$1
if [ "$(id -u)" != 0 ] || ! unshare --mount true 2>/dev/null; then
  echo "maintainer scripts: skipped: they run as root in a mount namespace of their own"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-scripts.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "maintainer scripts: $*" >&2; exit 1; }

package=$work/package
dpkg-deb -x "$deb" "$package"
dpkg-deb -e "$deb" "$work/control"
conffile=/etc/korvel/korvel-service.conf
web_conffile=/etc/korvel/korvel-web.conf
state=/var/lib/korvel
scripts=/var/lib/dpkg/info

# A root as dpkg leaves it with the package unpacked: root alone in its user
# database, no override, the conffile as the package ships it.
new_root() {
  local r=$work/$1
  mkdir -p "$r/etc" "$r$scripts" "$r/dev" "$r/usr"
  for link in bin sbin lib lib64; do ln -s "usr/$link" "$r/$link"; done
  grep '^root:' /etc/passwd >"$r/etc/passwd"
  grep '^root:' /etc/group >"$r/etc/group"
  : >"$r/var/lib/dpkg/statoverride"
  : >"$r/dev/null"
  cp -a "$package/etc/korvel" "$r/etc/"
  for script in postinst postrm; do cp -p "$work/control/$script" "$r$scripts/korvel-service.$script"; done
  echo "$r"
}

# Runs a command in the root $1 with the environment dpkg gives a script.
in_root() {
  # shellcheck disable=SC2016  # the inner sh expands them
  unshare --mount sh -euc '
    r=$1 package=$2
    shift 2
    mount -o bind /usr "$r/usr"
    mount -o remount,bind,ro "$r/usr"
    mount -o bind "$package/usr/lib/sysusers.d" "$r/usr/lib/sysusers.d"
    mount -o bind "$package/lib/systemd/system" "$r/usr/lib/systemd/system"
    mount -o bind /dev/null "$r/dev/null"
    exec chroot "$r" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      DPKG_MAINTSCRIPT_PACKAGE=korvel-service "$@"' sh "$1" "$package" "${@:2}"
}

# The script $2 of the package run in the root $1 with the arguments after,
# its output in $work/log.
script() {
  in_root "$1" "$scripts/korvel-service.$2" "${@:3}" >"$work/log" 2>&1 ||
    { cat "$work/log"; fail "$2 ${*:3} failed"; }
}

# The ids of korvel in the root $1, as uid and gid.
ids() {
  uid=$(awk -F: '$1 == "korvel" { print $3 }' "$1/etc/passwd")
  gid=$(awk -F: '$1 == "korvel" { print $3 }' "$1/etc/group")
  if [ -z "$uid" ] || [ -z "$gid" ]; then fail "no user and group korvel in $1"; fi
}

# Fails unless the file $1 has the owner, group and mode $2 ("0:999 640").
expect() {
  local got
  got=$(stat -c '%u:%g %a' "$1" 2>/dev/null) || got=none
  [ "$got" = "$2" ] || fail "${1#"$work"/*/}: $got, not $2"
}

# A first install, then a configuration after the administrator's changes.
r=$(new_root first)
script "$r" postinst configure
ids "$r"
expect "$r$state" "$uid:$gid 700"
expect "$r$conffile" "0:$gid 640"
grep -qxF "root korvel 640 $conffile" "$r/var/lib/dpkg/statoverride" || fail "no override of the conffile"
expect "$r$web_conffile" "0:$gid 640"
grep -qxF "root korvel 640 $web_conffile" "$r/var/lib/dpkg/statoverride" || fail "no override of the web conffile"
chmod 0750 "$r$state"
in_root "$r" dpkg-statoverride --remove "$conffile"
in_root "$r" dpkg-statoverride --update --add korvel korvel 0600 "$conffile"
script "$r" postinst configure 1.6-1
expect "$r$state" "$uid:$gid 750"
expect "$r$conffile" "$uid:$gid 600"
grep -qxF "korvel korvel 600 $conffile" "$r/var/lib/dpkg/statoverride" || fail "the administrator's override went"

# Its purge, after dpkg removed the conffile, with a store in the folder.
: >"$r$state/service.db"
rm "$r$conffile"
script "$r" postrm purge
grep -qF "kept $state, the store" "$work/log" || { cat "$work/log"; fail "the purge did not say it kept the store"; }
[ -f "$r$state/service.db" ] || fail "the purge removed the store"
[ ! -s "$r/var/lib/dpkg/statoverride" ] || fail "the purge left the conffile's override"

# An upgrade from 1.6-1, which made the user and shipped the conffile 0644,
# the unit's StateDirectory= having made the folder; then its purge with
# the folder empty.
r=$(new_root upgrade)
chmod 0644 "$r$conffile"
in_root "$r" systemd-sysusers korvel-service.conf >/dev/null 2>&1
ids "$r"
install -d -o "$uid" -g "$gid" -m 0700 "$r$state"
script "$r" postinst configure 1.6-1
expect "$r$conffile" "0:$gid 640"
expect "$r$state" "$uid:$gid 700"
rm "$r$conffile"
script "$r" postrm purge
[ ! -e "$r$state" ] || fail "the purge left an empty state folder"
[ ! -s "$work/log" ] || { cat "$work/log"; fail "the purge of an empty state folder said something"; }

# An upgrade from 1.6-1 whose conffile the administrator gave to korvel by hand.
r=$(new_root by-hand)
in_root "$r" systemd-sysusers korvel-service.conf >/dev/null 2>&1
ids "$r"
chown "$uid:$gid" "$r$conffile"
chmod 0600 "$r$conffile"
script "$r" postinst configure 1.6-1
expect "$r$conffile" "$uid:$gid 600"
! grep -qF " $conffile" "$r/var/lib/dpkg/statoverride" || fail "an override over the administrator's owner"

echo "maintainer scripts: the user, the state folder and the conffile's group made without systemd;" \
  "the administrator's changes kept; the store kept and told at the purge"
