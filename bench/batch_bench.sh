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
photo="$build/bench/venule-bench-photo"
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

# Each timed command runs under /usr/bin/time; "wall user sys" seconds go to the file $1.
timed() {
  local out=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$out" "$@"
}

floor_run() {
  rm -rf "$work/floor" && mkdir -p "$work/floor"
  timed "$work/t" bash -c '
    for f in "$1"/in/*.jpg; do
      djpeg -dct float "$f" | cjpeg -quality 100 -dct float -sample 2x2 >"$1/floor/${f##*/}"
    done' floor "$work"
}

batch_run() {
  rm -rf "$work/out"
  timed "$work/t" "$batch" --jobs "$1" "$work/in" -o "$work/out" 2>/dev/null
  local made
  made=$(find "$work/out" -name '*.jpg' -size +0 | wc -l)
  [ "$made" -eq "$count" ] || { echo "venule-batch wrote $made of $count files" >&2; exit 1; }
}

# keep_min BEST: the smaller of BEST and the wall time just measured ("wall cpu" pairs).
keep_min() {
  tail -n 1 "$work/t" |
    awk -v best="$1" '{ cpu = $2 + $3; if (best == "" || $1 < best + 0) print $1, cpu; else print best }'
}

best_floor=; best_j1=; best_j2=
for r in $(seq 1 "$reps"); do
  floor_run; best_floor=$(keep_min "$best_floor")
  batch_run 1; best_j1=$(keep_min "$best_j1")
  batch_run 2; best_j2=$(keep_min "$best_j2")
  echo "run $r done (load average $(cut -d' ' -f1 /proc/loadavg))" >&2
done

rm -rf "$work/out"
peak_kb=$(/usr/bin/time -v "$batch" --jobs 2 "$work/in" -o "$work/out" 2>&1 >/dev/null \
  | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
pixel_bytes=$((width * height * 3))
limit_kb=$(((2 * 4 * pixel_bytes + 50 * 1024 * 1024) / 1024))

read -r floor_wall floor_cpu <<<"$best_floor"
read -r j1_wall j1_cpu <<<"$best_j1"
read -r j2_wall j2_cpu <<<"$best_j2"
awk -v f="$floor_wall" -v fc="$floor_cpu" -v j1="$j1_wall" -v j1c="$j1_cpu" -v j2="$j2_wall" -v j2c="$j2_cpu" \
  -v peak="$peak_kb" -v limit="$limit_kb" -v cores="$(nproc)" -v reps="$reps" 'BEGIN {
  printf "files: 16 x 12 MP colour JPEG; cores: %d; best wall time of %d runs\n", cores, reps
  printf "venule-batch --jobs 1 / floor (djpeg|cjpeg), wall: %.2fx   (target <= 1.15)\n", j1 / f
  printf "venule-batch --jobs 1 / floor (djpeg|cjpeg), cpu:  %.2fx   (user + system time)\n", j1c / fc
  printf "venule-batch --jobs 1 / --jobs 2 (speed-up), wall: %.2fx   (target >= 1.70)\n", j1 / j2
  printf "venule-batch --jobs 2 / --jobs 1, cpu:             %.2fx   (work added by running in parallel)\n", j2c / j1c
  printf "peak memory --jobs 2 / allowed (2 x 4 x image + 50 MB): %.2f   (target <= 1.00)\n", peak / limit
}'
