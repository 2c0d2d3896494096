#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test: the Release tree, the
# same suite again under AddressSanitizer and UndefinedBehaviorSanitizer, a bounded fuzzing
# run of every fuzz target, the threaded code's suites under ThreadSanitizer, one program
# run under valgrind's memcheck, and the imaging tests cross-built for 64-bit Arm and run
# under qemu-user.
#
# VENULE_BUILD_ROOT (default "build") names the folder that holds the build trees, so that
# a second checkout or a developer's own run does not share trees with CI.
# VENULE_FUZZ_SECONDS (default 60) bounds each fuzz target's run.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD

scripts/deps.sh test
# Every package is installed now and CI runs as root: the tests that read this (the Slurm
# recipe's) fail when a piece is missing rather than skipping.
export VENULE_TEST_STRICT=1

jobs=$(nproc 2>/dev/null || echo 2)
root=${VENULE_BUILD_ROOT:-build}
build=$root/release
asan=$root/asan
tsan=$root/tsan
fuzz=$root/fuzz
started=$(date +%s)
section() { echo "== $1 (at $(($(date +%s) - started)) s)"; }

section "format check"
scripts/format.sh --check

section "build ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"

section "tests ($build)"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600

# The sanitizer tree: any report aborts the test process, so ctest sees a failure.
# Leak reports from Qt and fontconfig themselves are suppressed by name; never our code.
# clang, because GCC 12 with ASan at -O2 warns falsely about memset/memcpy sizes
# (-Wstringop-overflow) and warnings are errors.
section "build with ASan+UBSan ($asan)"
CC=clang CXX=clang++ cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVENULE_SANITIZE=ON -DVENULE_BUILD_BENCH=OFF
cmake --build "$asan" -j "$jobs"

section "tests under ASan+UBSan ($asan)"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:allocator_may_return_null=1:detect_stack_use_after_return=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$here/tests/reliability/sanitizers/lsan.supp:print_suppressions=0"
ctest --test-dir "$asan" --output-on-failure -j "$jobs" --timeout 900

section "fuzzing ($fuzz)"
fuzz/run.sh "$fuzz" "${VENULE_FUZZ_SECONDS:-60}"
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

# ThreadSanitizer over the code that runs threads (the bands of the detection and the area
# averages, the pixel buffers' worker, the batch's job runner) with the suites that drive
# it: the imaging, JPEG and batch tests and the offscreen window tests that zoom. Only
# their targets are built; the tests of the targets left out are excluded by name. Any
# report aborts the test process. Suppressions (tsan.supp) name third-party code only.
section "build with TSan ($tsan)"
CC=clang CXX=clang++ cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVENULE_SANITIZE_THREAD=ON -DVENULE_BUILD_BENCH=OFF -DVENULE_FEW_INSTRUCTION_SETS=ON
tsan_targets=(imaging_bitmap_test imaging_strtoint_test imaging_bmp_reader_test
  imaging_detection_test imaging_area_average_test imaging_pixel_buffers_test
  imaging_orientation_test imaging_emphasis_test imaging_auto_gain_test
  jpegio_load_tests jpegio_save_tests photoio_load_tests
  venule-batch batch_units_tests batch_collection_units_tests batch_cli_tests
  batch_photos_tests app_zoom_window_test)
cmake --build "$tsan" -j "$jobs" --target "${tsan_targets[@]}"

section "tests under TSan ($tsan)"
TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/reliability/sanitizers/tsan.supp" \
  ctest --test-dir "$tsan" --output-on-failure -j "$jobs" --timeout 900 -E '_NOT_BUILT$'

section "valgrind memcheck"
tests/reliability/valgrind.sh "$build"

section "imaging tests for arm64 under qemu-user ($root/arm64)"
scripts/test-arm64.sh "$root/arm64"

section "done"
