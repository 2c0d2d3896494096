#!/usr/bin/env bash
# One window session (start-up, load, detection, colouring, save, close) under valgrind's
# memcheck, offscreen. Fails on any memcheck error and on any definite leak; leaks that
# only Qt, fontconfig and the like make on their own are suppressed by name.
# Usage: tests/reliability/valgrind.sh <release build dir>
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:?usage: valgrind.sh <build dir>}
session=$build/tests/reliability/venule_window_session
make_fixture=$build/tests/reliability/venule_make_fixture
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make_fixture" "$work/in.jpg"
export QT_QPA_PLATFORM=offscreen
# libhwy's load-time timer check (see valgrind_hwy_timer.cpp) would stop memcheck first.
LD_PRELOAD=$(realpath "$build")/tests/reliability/libvenule_valgrind_hwy_timer.so \
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
  --show-leak-kinds=definite --errors-for-leak-kinds=definite \
  --suppressions=tests/reliability/sanitizers/valgrind.supp --gen-suppressions=all \
  --num-callers=30 --log-file="$work/memcheck.log" \
  "$session" "$work/in.jpg" "$work/out.jpg" || status=$?
status=${status:-0}
grep -E "ERROR SUMMARY|definitely lost|indirectly lost|possibly lost" "$work/memcheck.log" || true
if [ "$status" -ne 0 ]; then
  cat "$work/memcheck.log"
  echo "valgrind session failed (exit status $status)"
  exit 1
fi
