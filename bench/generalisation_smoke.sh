#!/usr/bin/env bash
# The generalisation benchmark on its --quick phantoms: fails unless it prints the table
# with a row for every method venule-batch offers and for the peers.
#   generalisation_smoke.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$here/generalisation.py" --build "$build" --quick --out "$out" --jobs 4 \
  >"$out/log.txt"
md=$out/generalisation.md
methods=$("$build/tools/venule-batch" --help |
  sed -n '/--method NAME/,/^  *-/p' | grep -E '^ {20,}[a-z][a-z0-9-]* {2,}' | awk '{print $1}')
[[ -n $methods ]] || { echo "no methods in venule-batch --help" >&2; exit 1; }
for m in $methods; do
  grep -q "^| \*\*$m\*\* | [0-9]" "$md" || { echo "no row for $m" >&2; cat "$md" >&2; exit 1; }
done
for peer in "green+stretch" "CLAHE green" "sato R-B" "frangi OD" "meijering green" "DoG spread"; do
  grep -qF "| $peer | " "$md" || { echo "no row for $peer" >&2; cat "$md" >&2; exit 1; }
done
grep -q "^Scored on family A" "$out/log.txt" || { cat "$out/log.txt" >&2; exit 1; }
[[ $(wc -l <"$out/generalisation.csv") -gt 20 ]] || { echo "short CSV" >&2; exit 1; }
echo "generalisation table: ok"
