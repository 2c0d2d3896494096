#!/usr/bin/env bash
# Runs the test command as CI does on a fresh machine: in a minimal Debian 12 root made by
# debootstrap, as root, with no LANG or LC_* set, on a clean clone of this checkout's
# committed HEAD. The root keeps its packages between runs (a second run only builds and
# tests); the clone is made afresh every time. Afterwards it fails if a process of the root
# is still running or the test command enabled a unit or an init script at boot, and it unmounts what it
# mounted and ends what is left in the root in every case.
#
# Needs root, debootstrap and the network (the Debian mirror).
# Usage: fresh-root.sh ROOT [MIRROR]   (MIRROR default http://deb.debian.org/debian)
# Example: nice -n 10 scripts/fresh-root.sh /var/tmp/venule-root 2>&1 | tee fresh-root.log
set -euo pipefail
[ $# -ge 1 ] || {
  echo "usage: $0 ROOT [MIRROR]" >&2
  exit 2
}
source=$(realpath "$(dirname "$0")/..")
root=$(realpath -m "$1")
# The host's own root, or a folder this checkout lies in, would be debootstrapped over, its
# sources.list replaced, and every process whose root it is killed at the end: the whole
# machine's, for /.
holder=${root%/}/
case "$source/" in
"$holder"*)
  echo "$0: $root is the host's root or holds this checkout; give a folder of its own" >&2
  exit 2
  ;;
esac
[ "$(id -u)" -eq 0 ] || {
  echo "$0: needs root (debootstrap, chroot, mounts)" >&2
  exit 2
}
mkdir -p "$root"
mirror=${2:-http://deb.debian.org/debian}
security=${mirror%/debian}/debian-security

if [ ! -e "$root/etc/debian_version" ] || [ ! -e "$root/.venule-debootstrap-done" ]; then
  debootstrap --variant=minbase bookworm "$root" "$mirror"
  touch "$root/.venule-debootstrap-done"
fi
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf"

mounted=()
processes_in_root() {
  local link pid
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}
    pid=${pid%/root}
    [ "$(readlink "$link" 2>/dev/null)" = "$root" ] && echo "$pid"
  done
  return 0
}
cleanup() {
  local pids i
  pids=$(processes_in_root)
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -lR "${mounted[i]}" || true
  done
}
trap cleanup EXIT
mount_in_root() {
  mkdir -p "$root$2"
  mount "${@:3}" "$1" "$root$2"
  mounted+=("$root$2")
}
# The root is a mount of its own, as a container's is: unshare --mount (the many-machines
# test's private /run for sshd) cannot make a root that is only a folder private. Nothing
# mounted below it reaches the host's mount table.
mount --bind "$root" "$root"
mounted+=("$root")
mount --make-rprivate "$root"
mount_in_root proc /proc -t proc
# With its cgroup folders, which slurmd needs.
mount_in_root /sys /sys --rbind
mount --make-rslave "$root/sys"
mount_in_root /dev /dev --rbind
mount --make-rslave "$root/dev"
mount_in_root tmpfs /run -t tmpfs

# What the base system enables at boot (e2fsprogs' timers) is not the test command's.
at_boot() {
  find "$root/etc/systemd/system" -path '*.wants/*' -type l 2>/dev/null
  find "$root"/etc/rc[2-5].d -name 'S*' 2>/dev/null
  return 0
}
at_boot_before=$(at_boot | sort)

rm -rf "$root/root/venule"
git clone -q --no-local "$source" "$root/root/venule"
started=$(date +%s)
status=0
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root TERM=dumb /bin/bash -c 'cd /root/venule && ./scripts/test.sh' || status=$?
echo "== the test command ended with status $status after $(($(date +%s) - started)) s"

left=$(processes_in_root)
if [ -n "$left" ]; then
  # shellcheck disable=SC2086
  ps -o pid=,args= -p $left >&2 || true
  echo "FAIL: processes of the root still run after the test command" >&2
  status=1
fi
enabled=$(comm -13 <(echo "$at_boot_before") <(at_boot | sort) | sed '/^$/d')
if [ -n "$enabled" ]; then
  echo "$enabled" >&2
  echo "FAIL: units or init scripts enabled at boot in the root by the test command" >&2
  status=1
fi
exit "$status"
