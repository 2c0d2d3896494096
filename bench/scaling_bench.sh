#!/usr/bin/env bash
# venule-batch against the floor of libjpeg-turbo's own tools on N cores, N = 1, 2, 4, 8 and
# all: the floor decodes and re-encodes every photo (`djpeg -dct float | cjpeg -quality 100
# -dct float -sample 2x2`, N at a time under GNU parallel); venule-batch runs the spread and
# `lines --auto` with --jobs N. Each side is held to the same N cores with taskset. Then one
# large photo (108 MP) alone: wall time on 4 cores and peak memory against its bitmap.
#
#   bench/scaling_bench.sh [BUILD_DIR]   (default build/release; REPS=2 runs per timing,
#                                         COUNT=photos of 12 MP, default 4 per core)
#
# Results go to a folder on the disk beside the build (DISK to choose another), since what
# a sync costs is part of the run. Only ratios are meaningful across machines.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
reps=${REPS:-2}
cores=$(nproc)
count=${COUNT:-$((4 * cores))}
cmake --build "$build" --target venule-batch venule-bench-photo >/dev/null
batch="$build/tools/venule-batch"
photo="$build/bench/venule-bench-photo"
for tool in djpeg cjpeg parallel taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d "${DISK:-$PWD/build}/venule-scaling-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
echo "making $count JPEG photos of 4000 x 3000" >&2
for i in $(seq 1 "$count"); do
  "$photo" 4000 3000 "$i" | cjpeg -quality 92 >"$work/in/photo$i.jpg"
done

timed() { /usr/bin/time -f '%e %M' -o "$work/t" "$@"; }
best() { awk -v best="$1" -v t="$(cut -d' ' -f1 "$work/t")" 'BEGIN { print (best == "" || t < best) ? t : best }'; }

floor() {  # N
  rm -rf "$work/out" && mkdir -p "$work/out"
  timed taskset -c "0-$(($1 - 1))" parallel -j "$1" \
    'djpeg -dct float {} | cjpeg -quality 100 -dct float -sample 2x2 >'"$work"'/out/{/}' ::: "$work"/in/*.jpg
  sync
}
venule() {  # N ARGS...
  local n=$1
  shift
  rm -rf "$work/out"
  timed taskset -c "0-$((n - 1))" "$batch" --jobs "$n" "$@" "$work/in" -o "$work/out" 2>/dev/null
  sync
}

ns=(1 2 4 8 "$cores")
declare -A tf ts tl
for n in "${ns[@]}"; do
  [ "$n" -le "$cores" ] || continue
  for r in $(seq 1 "$reps"); do
    floor "$n"; tf[$n]=$(best "${tf[$n]:-}")
    venule "$n"; ts[$n]=$(best "${ts[$n]:-}")
    venule "$n" --method lines --auto; tl[$n]=$(best "${tl[$n]:-}")
  done
done
echo "$count x 12 MP colour JPEG, $cores cores, best of $reps; $(date -u +%F)"
echo "| N | speed-up over N = 1: floor / spread / lines --auto | spread ÷ floor | lines --auto ÷ floor |"
echo "|---|---|---|---|"
for n in "${ns[@]}"; do
  [ "$n" -le "$cores" ] || continue
  awk -v n="$n" -v f1="${tf[1]}" -v s1="${ts[1]}" -v l1="${tl[1]}" -v f="${tf[$n]}" -v s="${ts[$n]}" -v l="${tl[$n]}" \
    'BEGIN { printf "| %d | %.2f / %.2f / %.2f | %.2f | %.2f |\n", n, f1 / f, s1 / s, l1 / l, s / f, l / f }'
done

# One large photo: 12000 x 9000.
rm -rf "$work/in" && mkdir -p "$work/in"
"$photo" 12000 9000 1 | cjpeg -quality 92 >"$work/in/large.jpg"
n=$((cores < 4 ? cores : 4))
floor "$n"; read -r f_wall f_kb <"$work/t"
venule "$n"; read -r s_wall s_kb <"$work/t"
awk -v fw="$f_wall" -v sw="$s_wall" -v kb="$s_kb" -v n="$n" 'BEGIN {
  printf "108 MP photo on %d cores: venule-batch / floor, wall: %.2fx; peak memory / its bitmap: %.2f\n",
    n, sw / fw, kb * 1024 / (12000 * 9000 * 3) }'
