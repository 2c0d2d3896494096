#!/usr/bin/env bash
# venule-batch --format png against the lossless peers a user could pick instead, on the same
# cores in one run: an OpenCV script (CLAHE on the green channel, written as PNG) and libvips
# (the green channel stretched to its range, written as PNG). 16 colour JPEG photos of 12
# megapixels; photos per second and the bytes written.
#
#   bench/png_bench.sh [BUILD_DIR] [OLD_BUILD_DIR]   (default build/release; JOBS=2, REPS=3)
#
# With OLD_BUILD_DIR, that tree's venule-batch runs too (the same options), so a change of
# the writer is measured against what it replaces; both must give the same pixels.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
old=${2:-}
jobs=${JOBS:-2}
reps=${REPS:-3}
count=16
python=/usr/bin/python3

cmake --build "$build" --target venule-batch venule-bench-photo >/dev/null
photo="$build/bench/venule-bench-photo"
for tool in cjpeg vips /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done
"$python" -c 'import cv2' || { echo "missing python3-opencv" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/venule-png-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
for i in $(seq 1 "$count"); do
  "$photo" 4000 3000 "$i" | cjpeg -quality 92 >"$work/in/photo$i.jpg"
done

cat >"$work/clahe.py" <<'PY'
import sys, os, cv2
from multiprocessing import Pool
cv2.setNumThreads(1)
src, dst, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
clahe = None
def one(name):
    global clahe
    if clahe is None:
        clahe = cv2.createCLAHE(clipLimit=2.0, tileGridSize=(8, 8))
    g = cv2.imread(os.path.join(src, name))[:, :, 1]
    cv2.imwrite(os.path.join(dst, name[:-4] + ".png"), clahe.apply(g))
with Pool(jobs) as p:
    p.map(one, sorted(os.listdir(src)))
PY

run_venule() {  # BATCH OUT
  rm -rf "$2"
  /usr/bin/time -f '%e' -o "$work/t" "$1" --jobs "$jobs" --format png "$work/in" -o "$2" 2>/dev/null
}
run_clahe() {
  rm -rf "$work/cv" && mkdir -p "$work/cv"
  /usr/bin/time -f '%e' -o "$work/t" "$python" "$work/clahe.py" "$work/in" "$work/cv" "$jobs"
}
run_vips() {
  rm -rf "$work/vips" && mkdir -p "$work/vips"
  /usr/bin/time -f '%e' -o "$work/t" bash -c '
    ls "$1/in" | xargs -P "$2" -I{} sh -c "vips extract_band \"$1/in/{}\" \"$1/vips/{}.v\" 1 &&
      vips hist_norm \"$1/vips/{}.v\" \"$1/vips/{}.png\" && rm \"$1/vips/{}.v\""' vips "$work" "$jobs"
}

best() { awk -v best="$1" -v t="$(cat "$work/t")" 'BEGIN { print (best == "" || t < best) ? t : best }'; }

b_new=; b_old=; b_cv=; b_vips=
for r in $(seq 1 "$reps"); do
  run_venule "$build/tools/venule-batch" "$work/new"; b_new=$(best "$b_new")
  if [ -n "$old" ]; then run_venule "$old/tools/venule-batch" "$work/old"; b_old=$(best "$b_old"); fi
  run_clahe; b_cv=$(best "$b_cv")
  run_vips; b_vips=$(best "$b_vips")
done
bytes() { du -sb "$1" | cut -f1; }
echo "16 x 12 MP colour JPEG to PNG, $jobs jobs, best of $reps runs"
awk -v n="$b_new" -v c="$b_cv" -v v="$b_vips" 'BEGIN {
  printf "venule-batch photos per second over the OpenCV CLAHE script: %.2fx, over libvips: %.2fx\n", c / n, v / n }'
echo "bytes against venule-batch's: OpenCV $(awk -v a="$(bytes "$work/cv")" -v b="$(bytes "$work/new")" 'BEGIN { printf "%.2f", a / b }')"
if [ -n "$old" ]; then
  awk -v n="$b_new" -v o="$b_old" 'BEGIN { printf "venule-batch photos per second over the old tree: %.2fx\n", o / n }'
  echo "old tree's bytes against the new: $(awk -v a="$(bytes "$work/old")" -v b="$(bytes "$work/new")" 'BEGIN { printf "%.2f", a / b }')"
  "$python" - "$work/old" "$work/new" <<'PY'
import sys, os, cv2, numpy as np
for name in sorted(os.listdir(sys.argv[1])):
    a = cv2.imread(os.path.join(sys.argv[1], name), cv2.IMREAD_UNCHANGED)
    b = cv2.imread(os.path.join(sys.argv[2], name), cv2.IMREAD_UNCHANGED)
    if a.ndim == 3: a = a[:, :, 0]
    if not np.array_equal(a, b): sys.exit("different pixels in " + name)
print("same pixels in every file")
PY
fi
