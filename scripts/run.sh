#!/usr/bin/env bash
# Installs what building and running the window needs (scripts/deps.sh run: no test tools,
# no services), builds the window alone in Release in build/run and starts it.
#
# --configure-only DIR: configures DIR as the run command's build tree and stops, installing
# and building nothing; the test command uses it to check the run set.
set -euo pipefail

# Its own tree: the test command's build/release keeps its tests and benchmarks.
build=build/run
configure_only=false
if [ "${1:-}" = --configure-only ]; then
  [ $# -eq 2 ] || {
    echo "usage: $0 [--configure-only DIR]" >&2
    exit 2
  }
  configure_only=true
  build=$(realpath -m "$2")
fi
cd "$(dirname "$0")/.."

configure() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVENULE_BUILD_TESTS=OFF -DVENULE_BUILD_BENCH=OFF -DVENULE_FUZZ=OFF -DVENULE_SANITIZE=OFF
}

if $configure_only; then
  configure
  exit 0
fi

scripts/deps.sh run
configure
cmake --build "$build" --target venule -j "$(nproc 2>/dev/null || echo 2)"
exec "$build/app/venule"
