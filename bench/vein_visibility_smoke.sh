#!/bin/sh
# The vein-visibility benchmark on a handful of small phantoms, in a folder of its own: it
# must finish, score every method and write its contact sheet.
#   vein_visibility_smoke.sh VEIN_VISIBILITY
set -eu
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$1" --quick --out "$out" >"$out/table.txt"
for method in spread hemoglobin lines; do
  grep -q "^$method " "$out/table.txt" || { echo "no row for $method"; cat "$out/table.txt"; exit 1; }
done
test -s "$out/vein-visibility.png" || { echo "no contact sheet"; exit 1; }
