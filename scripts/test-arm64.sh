#!/usr/bin/env bash
# Cross-builds the imaging library and its tests for 64-bit Arm and runs the tests under
# qemu-user, so that the Arm instruction sets of the row kernels are checked on any machine.
#
#   scripts/test-arm64.sh [BUILD_DIR]      (default build/arm64)
#
# Needs the packages scripts/deps.sh installs (the cross compiler, qemu-user-static and the
# :arm64 libraries).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/arm64}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DVENULE_IMAGING_ONLY=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
