#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that Venule needs, in two sets:
#   run   building the window and running it: what scripts/run.sh installs;
#   test  the run set and everything else the test command uses (the default).
# Installs nothing when every package of the set is already present.
# Installing starts no service and enables none at boot: a policy-rc.d refuses every start
# during the install, and afterwards every unit and init script of a package this run
# installed is disabled (the test set brings an ssh server, munge, slurmd, slurmctld and
# sysstat; the tests start the daemons they need from their binaries, reached through
# 127.0.0.1, and stop them). Those packages are appended to
# /var/lib/venule/deps-installed, which tests/package/check_no_service.sh reads.
# --list prints the set, one package a line, and installs nothing.
# Usage: deps.sh [run|test] [--list]
set -euo pipefail

# The window's build (compiler, CMake, Qt, libjpeg, libheif, libpng, libdeflate, Highway, help2man for
# the tool's manual page, which every configure sets up) and what it needs at run time
# beyond the libraries it links (Qt's X11 platform plugin comes with them): a font with the
# Japanese glyphs of its texts. tests/package/check_run_set.sh checks that this is enough.
run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libjpeg62-turbo-dev libpng-dev libheif-dev libde265-dev libhwy-dev libdeflate-dev
  help2man
  fonts-noto-cjk
)

# On top of the run set, for the test command only.
test_packages=(
  git
  libjpeg-turbo-progs
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool x11-utils fonts-dejavu-extra
  openbox qt6-gtk-platformtheme qt6-qpa-plugins
  clang libclang-rt-14-dev clang-format valgrind
  # llvm-symbolizer: without it AddressSanitizer's stacks have no function names, and the
  # LeakSanitizer suppressions (by function name) match nothing.
  llvm
  time
  # HEIF pictures made and decoded independently in the tests; ImageMagick's -auto-orient
  # is the reference for the Exif turns.
  libheif-examples imagemagick
  dpkg-dev lintian man-db file binutils desktop-file-utils fontconfig
  python3 parallel rsync openssh-server openssh-client
  # The Python phantom generators and their tests in bench/, and the peers of the
  # generalisation benchmark (scikit-image's ridge filters, OpenCV's CLAHE, scikit-learn).
  python3-numpy python3-scipy python3-opencv python3-pil python3-skimage python3-sklearn
  # The Slurm job-array recipe's test: a single-node Slurm started by the test itself.
  slurm-wlm munge
  # The arm64 cross build of the imaging library and its run under qemu-user.
  g++-aarch64-linux-gnu qemu-user-static
  libhwy-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libjpeg62-turbo-dev:arm64
)

set_name=test
list=false
for arg in "$@"; do
  case "$arg" in
    run | test) set_name=$arg ;;
    --list) list=true ;;
    *)
      echo "usage: $0 [run|test] [--list]" >&2
      exit 2
      ;;
  esac
done

packages=("${run_packages[@]}")
if [ "$set_name" = test ]; then
  packages+=("${test_packages[@]}")
fi

if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

installed_now() {
  dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' | awk '$1 == "installed" {print $2}' | sort -u
}

# Exit status 101 tells invoke-rc.d and deb-systemd-invoke that no service may be started.
# A policy-rc.d already there (a container's) is left as it is.
policy=/usr/sbin/policy-rc.d
own_policy=false
cleanup() {
  if $own_policy; then
    "${sudo_cmd[@]}" rm -f "$policy"
  fi
}
trap cleanup EXIT
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# scripts/deps.sh: no service starts while it installs.\nexit 101\n' |
    "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  own_policy=true
fi

before=$(installed_now)
# A second architecture only for the packages that name one (the arm64 cross build).
if printf '%s\n' "${missing[@]}" | grep -q ':arm64$' &&
  ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
new_packages=$(comm -13 <(echo "$before") <(installed_now))

# Only what this run installed is disabled: a service the machine had before stays as it was.
# systemctl disable works on the unit files without a running systemd (a chroot, a
# container); the links it removes are also removed by hand, for a machine without it.
# An init script started in runlevels 2 to 5 is a daemon's; runlevel S set-up scripts are not.
# dpkg's file lists: NAME:ARCH.list for a package of several architectures, else NAME.list.
lists=()
for package in $new_packages; do
  for list in "/var/lib/dpkg/info/$package.list" "/var/lib/dpkg/info/${package%%:*}.list"; do
    if [ -f "$list" ]; then
      lists+=("$list")
      break
    fi
  done
done
if [ ${#lists[@]} -gt 0 ]; then
  while read -r path; do
    unit=${path##*/}
    if command -v systemctl >/dev/null; then
      "${sudo_cmd[@]}" systemctl disable --quiet "$unit" 2>/dev/null || true
    fi
    "${sudo_cmd[@]}" find /etc/systemd/system -type l \( -name "$unit" -o -lname "*/$unit" \) -delete
  done < <(cat "${lists[@]}" | grep -E '^/(usr/)?lib/systemd/system/[^/]+\.(service|socket|timer|path|target)$' || true)
  while read -r path; do
    if [ -f "$path" ] && grep -qE '^# Default-Start:.*[2-5]' "$path"; then
      "${sudo_cmd[@]}" update-rc.d "${path##*/}" disable >/dev/null 2>&1 || true
    fi
  done < <(cat "${lists[@]}" | grep -E '^/etc/init\.d/[^/]+$' || true)
fi
"${sudo_cmd[@]}" mkdir -p /var/lib/venule
echo "$new_packages" | "${sudo_cmd[@]}" tee -a /var/lib/venule/deps-installed >/dev/null
