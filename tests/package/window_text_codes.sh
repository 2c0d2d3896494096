#!/usr/bin/env bash
# Prints the characters above ASCII of the window's texts (every <string> of the form), as
# the hexadecimal code points fontconfig's charset patterns take: "fc-list :charset=CODES".
# Usage: window_text_codes.sh SOURCE_DIR
set -euo pipefail
python3 - "$1/resources/tform1.ui" <<'PY'
import re, sys
text = "".join(re.findall(r"<string>([^<]*)</string>", open(sys.argv[1], encoding="utf-8").read()))
print(" ".join(sorted({"%x" % ord(c) for c in text if ord(c) > 127})))
PY
