#!/usr/bin/env bash
# What making results durable costs venule-batch: the same run writing its results to a
# folder on disk and to one on tmpfs (/dev/shm, where a sync costs nothing), in turns.
# 24 colour JPEG photos of 12 megapixels.
#
#   bench/sync_bench.sh [BUILD_DIR] [OLD_BUILD_DIR]   (default build/release; JOBS=all cores,
#                                                      REPS=3; DISK=a folder on the disk)
#
# With OLD_BUILD_DIR, that tree's venule-batch is timed the same way, in the same turns.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
old=${2:-}
jobs=${JOBS:-$(nproc)}
reps=${REPS:-3}
count=24
[ -d /dev/shm ] || { echo "no /dev/shm here" >&2; exit 1; }

cmake --build "$build" --target venule-batch venule-bench-photo >/dev/null
photo="$build/bench/venule-bench-photo"
disk=$(mktemp -d "${DISK:-$PWD/build}/venule-sync-bench.XXXXXX")
shm=$(mktemp -d /dev/shm/venule-sync-bench.XXXXXX)
trap 'rm -rf "$disk" "$shm"' EXIT
mkdir -p "$disk/in"
for i in $(seq 1 "$count"); do
  "$photo" 4000 3000 "$i" | cjpeg -quality 92 >"$disk/in/photo$i.jpg"
done

run() {  # BATCH OUTDIR
  rm -rf "$2"
  /usr/bin/time -f '%e' -o "$disk/t" "$1" --jobs "$jobs" "$disk/in" -o "$2" 2>/dev/null
  sync
}
best() { awk -v best="$1" -v t="$(cat "$disk/t")" 'BEGIN { print (best == "" || t < best) ? t : best }'; }

n_disk=; n_shm=; o_disk=; o_shm=
for r in $(seq 1 "$reps"); do
  run "$build/tools/venule-batch" "$disk/out"; n_disk=$(best "$n_disk")
  run "$build/tools/venule-batch" "$shm/out"; n_shm=$(best "$n_shm")
  if [ -n "$old" ]; then
    run "$old/tools/venule-batch" "$disk/out"; o_disk=$(best "$o_disk")
    run "$old/tools/venule-batch" "$shm/out"; o_shm=$(best "$o_shm")
  fi
done
echo "$count x 12 MP, $jobs jobs, best of $reps; disk: $(df -T "$disk" | awk 'NR == 2 { print $2 }')"
awk -v d="$n_disk" -v s="$n_shm" 'BEGIN { printf "to disk / to tmpfs: %.2fx\n", d / s }'
if [ -n "$old" ]; then
  awk -v d="$o_disk" -v s="$o_shm" -v n="$n_disk" 'BEGIN {
    printf "old tree: to disk / to tmpfs: %.2fx; its time to disk / this tree'"'"'s: %.2fx\n", d / s, d / n }'
fi
