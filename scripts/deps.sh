#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that Venule needs, in two sets:
#   run   building the window and running it: what scripts/run.sh installs;
#   test  the run set and everything else the test command uses (the default).
# Installs nothing when every package of the set is already present.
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
  time
  # HEIF pictures made and decoded independently in the tests; ImageMagick's -auto-orient
  # is the reference for the Exif turns.
  libheif-examples imagemagick
  dpkg-dev lintian man-db file binutils desktop-file-utils fontconfig
  python3 parallel rsync openssh-server openssh-client
  # The Python phantom generators and their tests in bench/, and the peers of the
  # generalisation benchmark (scikit-image's ridge filters, OpenCV's CLAHE).
  python3-numpy python3-scipy python3-opencv python3-pil python3-skimage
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
# A second architecture only for the packages that name one (the arm64 cross build).
if printf '%s\n' "${missing[@]}" | grep -q ':arm64$' &&
  ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
