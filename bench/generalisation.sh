#!/usr/bin/env bash
# The generalisation benchmark in one command: builds what it runs, generates both phantom
# families, scores Venule's methods and the peers, prints the tables.
#   bench/generalisation.sh BUILD_DIR [--quick] [--out DIR] [--jobs N] [--seeds N]
set -euo pipefail
if [[ $# -lt 1 || $1 == -* ]]; then
  echo "usage: $0 BUILD_DIR [--quick] [--out DIR] [--jobs N] [--seeds N]" >&2
  exit 2
fi
build=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
cmake --build "$build" --target emphasis_dump vein_visibility venule-batch >/dev/null
exec /usr/bin/python3 "$here/generalisation.py" --build "$build" "$@"
