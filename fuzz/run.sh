#!/usr/bin/env bash
# Builds the fuzz targets with clang, ASan and UBSan in the given tree and runs each one for
# a bounded time from the seed corpus. Fails on any crash, leak, timeout or memory blow-up
# (the last one except inside libheif's decoding, see flags_for).
# Usage: fuzz/run.sh <build dir> [seconds per target]
# Each target's execution count is printed and appended to <build dir>/fuzz-runs.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: fuzz/run.sh <build dir> [seconds]}
seconds=${2:-60}
jobs=$(nproc 2>/dev/null || echo 2)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVENULE_FUZZ=ON -DVENULE_SANITIZE=ON -DVENULE_BUILD_APP=OFF -DVENULE_BUILD_TESTS=OFF \
  -DVENULE_BUILD_BENCH=OFF -DVENULE_FEW_INSTRUCTION_SETS=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
targets=(fuzz_jpeg_load fuzz_bmp_reader fuzz_photo_load)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"

# Seeds: our own small files plus the small hostile fixtures of the reliability tests.
seeds_for() {
  case "$1" in
    fuzz_jpeg_load) echo "fuzz/corpus/jpeg" "tests/reliability/fixtures" ;;
    fuzz_bmp_reader) echo "fuzz/corpus/bmp" ;;
    fuzz_photo_load) echo "fuzz/corpus/heif" "tests/reliability/fixtures" ;;
  esac
}

# The photo target runs each input in a child process that may run out of memory without
# ending the run: libde265 and libheif size a HEVC tile's picture by its own coded size,
# which no libheif 1.15 call lets us see or bound before decoding (a 1.2 KB file had them
# hold 2.1 GB), so an input that asks for gigabytes there is libheif's limit, not a finding.
# Crashes, leaks and timeouts still end the run; the JPEG target, whose every buffer our
# allocation limit bounds, keeps out-of-memory fatal.
flags_for() {
  case "$1" in
    fuzz_photo_load) echo "-fork=1 -ignore_ooms=1" ;;
  esac
}

summary=$build/fuzz-runs.txt
: >"$summary"

# One target's bounded run; its exit status is libFuzzer's.
fuzz_one() {
  local target=$1 exe=$build/fuzz/$1 work=$build/fuzz-work/$1
  mkdir -p "$work/corpus" "$work/artifacts"
  for d in $(seeds_for "$target"); do
    # Only small files: large ones slow every mutation down and add no coverage here.
    find "$d" -maxdepth 1 -type f -size -64k \( -name '*.jpg' -o -name '*.jpeg' -o -name '*.bmp' \
      -o -name '*.heic' -o -name '*.bin' \) -exec cp -n {} "$work/corpus/" \;
  done
  # shellcheck disable=SC2046 # the flags are words
  "$exe" $(flags_for "$target") -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log.txt" 2>&1
}

# The targets run side by side, each for the full time: on two cores three runs of 60 s take
# 60 s of wall time instead of 180, at about two thirds of the executions each.
declare -A pids
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  pids[$target]=$!
done
status=0
for target in "${targets[@]}"; do
  work=$build/fuzz-work/$target
  rc=0
  wait "${pids[$target]}" || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt" | tail -n 1)
  # A run in child processes prints no final statistics, only its running count.
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\): .*/\1/p' "$work/log.txt" | tail -n 1)
  echo "$target: rc=$rc executions=${runs:-?} corpus=$(find "$work/corpus" -type f | wc -l)" \
    | tee -a "$summary"
  if [ $rc -ne 0 ]; then
    status=1
    tail -n 60 "$work/log.txt"
    echo "$target: failing input(s) in $work/artifacts:"
    ls -l "$work/artifacts"
  fi
done
exit $status
