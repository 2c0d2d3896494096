#!/usr/bin/env bash
# Times venule-batch on 16 colour JPEG photos of 12 megapixels (4000 x 3000) against the
# floor of libjpeg-turbo's own tools doing only the decode and the encode, and measures the
# peak memory of venule-batch --jobs 2.
#
#   bench/batch_bench.sh [BUILD_DIR]      (default build/release; REPS=3 runs per timing)
#
# Every timing is the best of REPS runs, taken in turns so that a busy moment of the
# machine hits all three alike. Only ratios are meaningful across machines.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
reps=${REPS:-3}
count=16
width=4000
height=3000

cmake --build "$build" --target venule-batch venule-bench-photo >/dev/null
batch="$build/tools/venule-batch"
photo="$build/tools/venule-bench-photo"
for tool in djpeg cjpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/venule-batch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
echo "making $count JPEG files of ${width}x${height} in $work/in" >&2
for i in $(seq 1 "$count"); do
  "$photo" "$width" "$height" "$i" | cjpeg -quality 92 >"$work/in/photo$i.jpg"
done
du -sh "$work/in" >&2

now() { date +%s.%N; }

floor_run() {
  rm -rf "$work/floor" && mkdir -p "$work/floor"
  for f in "$work"/in/*.jpg; do
    djpeg -dct float "$f" | cjpeg -quality 100 -dct float -sample 2x2 >"$work/floor/${f##*/}"
  done
}

batch_run() {
  rm -rf "$work/out"
  "$batch" --jobs "$1" "$work/in" -o "$work/out" 2>/dev/null
}

best_floor=; best_j1=; best_j2=
# keep_min BEST START END: the smaller of BEST and END - START.
keep_min() { awk -v a="$1" -v s="$2" -v e="$3" 'BEGIN { d = e - s; if (a == "" || d < a) print d; else print a }'; }
for r in $(seq 1 "$reps"); do
  t0=$(now); floor_run; t1=$(now)
  best_floor=$(keep_min "$best_floor" "$t0" "$t1")
  t0=$(now); batch_run 1; t1=$(now)
  best_j1=$(keep_min "$best_j1" "$t0" "$t1")
  t0=$(now); batch_run 2; t1=$(now)
  best_j2=$(keep_min "$best_j2" "$t0" "$t1")
  echo "run $r done" >&2
done

rm -rf "$work/out"
peak_kb=$(/usr/bin/time -v "$batch" --jobs 2 "$work/in" -o "$work/out" 2>&1 >/dev/null \
  | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
pixel_bytes=$((width * height * 3))
limit_kb=$(((2 * 4 * pixel_bytes + 50 * 1024 * 1024) / 1024))

awk -v f="$best_floor" -v j1="$best_j1" -v j2="$best_j2" -v peak="$peak_kb" -v limit="$limit_kb" \
  -v cores="$(nproc)" 'BEGIN {
  printf "files: 16 x 12 MP colour JPEG; cores: %d; best of %s runs\n", cores, ENVIRON["REPS"] ? ENVIRON["REPS"] : 3
  printf "venule-batch --jobs 1 / floor (djpeg|cjpeg): %.2fx   (target <= 1.15)\n", j1 / f
  printf "venule-batch --jobs 1 / --jobs 2 (speed-up): %.2fx   (target >= 1.70)\n", j1 / j2
  printf "peak memory --jobs 2 / allowed (2 x 4 x image + 50 MB): %.2f   (target <= 1.00)\n", peak / limit
}'
