#!/usr/bin/env bash
# Builds the Debian package from a finished build tree and checks it as a user would meet
# it: the file name, its contents, dependencies derived from the linked libraries, lintian,
# the manual pages, and the packaged venule-batch run from an extracted root.
# Usage: check_deb.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
version=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

arch=$(dpkg --print-architecture)
deb=$work/out/venule_${version}_${arch}.deb
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >cpack.log 2>&1 ||
  { cat cpack.log; fail "cpack failed"; }
[ -f "$deb" ] || fail "no $(basename "$deb") in: $(ls "$work/out")"

# Contents.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >contents.txt
for path in \
  /usr/bin/venule \
  /usr/bin/venule-batch \
  /usr/share/applications/venule.desktop \
  /usr/share/icons/hicolor/16x16/apps/venule.png \
  /usr/share/icons/hicolor/48x48/apps/venule.png \
  /usr/share/icons/hicolor/256x256/apps/venule.png \
  /usr/share/man/man1/venule.1.gz \
  /usr/share/man/man1/venule-batch.1.gz \
  /usr/share/doc/venule/copyright \
  /usr/share/doc/venule/changelog.gz \
  /usr/share/doc/venule/SAMPLE-PICTURE-ATTRIBUTION.md; do
  grep -qxF "$path" contents.txt || fail "$path is not in the package"
done
if dpkg-deb -c "$deb" | awk '{print $2}' | grep -qv '^root/root$'; then
  fail "files not owned by root"
fi

# Every library the two programs link directly is named by a dependency, through the
# package that owns it.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
tr ',' '\n' <<<"$depends" | awk '{print $1}' >depends.txt
for program in app/venule tools/venule-batch; do
  binary=$build/$program
  for soname in $(objdump -p "$binary" | awk '$1 == "NEEDED" {print $2}'); do
    lib=$(ldd "$binary" | awk -v so="$soname" '$1 == so {print $3}')
    [ -n "$lib" ] || fail "$soname of $program not found"
    owner=$(dpkg -S "$(realpath "$lib")" 2>/dev/null || dpkg -S "$lib" 2>/dev/null || true)
    owner=${owner%%:*}
    [ -n "$owner" ] || fail "no package owns $lib"
    grep -qxF "$owner" depends.txt || fail "$program links $soname of $owner, missing in Depends"
  done
done

# A font for the window's Japanese texts: the first alternative of its group is a package
# whose fonts have every character of them (installed here by scripts/deps.sh); each
# alternative is one apt knows, a package or a name packages provide.
font_group=$(tr ',' '\n' <<<"$depends" | sed -n 's/^ *\(fonts-.*\)$/\1/p' | head -1)
[ -n "$font_group" ] || fail "no font among the dependencies"
codes=$("$source/tests/package/window_text_codes.sh" "$source")
first_font=$(awk '{print $1}' <<<"$font_group")
fc-list ":charset=$codes" file | sed 's/: *$//' | xargs -r -d '\n' dpkg -S 2>/dev/null |
  sed 's/: [^:]*$//' | tr ',' '\n' | sed 's/^ *//; s/:.*$//' | sort -u >fonts-covering.txt
grep -qxF "$first_font" fonts-covering.txt ||
  fail "$first_font, the first font in Depends, lacks characters of the window's texts"
for alt in $(tr '|' '\n' <<<"$font_group" | awk '{print $1}'); do
  apt-cache show --no-all-versions "$alt" >/dev/null 2>&1 || fail "apt knows no font package $alt"
done
# HEIF photos are read through libheif, which the package must bring along.
grep -qxF libheif1 depends.txt || fail "libheif1 missing in Depends"

# lintian: errors fail; its full output is kept in the log.
lintian --fail-on error --info "$deb" 2>&1 | tee lintian.log || fail "lintian reports errors"

# Extracted into a root of its own, the packaged tool runs and gives the build's result.
dpkg-deb -x "$deb" root
batch=root/usr/bin/venule-batch
[ "$("$batch" --version)" = "venule-batch $version" ] || fail "packaged --version"
photo=$source/fuzz/corpus/jpeg/progressive-420-40x33.jpg
mkdir in
cp "$photo" in/arm.jpg
"$batch" --jobs 1 in/arm.jpg -o packaged >/dev/null 2>&1 || fail "packaged venule-batch failed"
"$build/tools/venule-batch" --jobs 1 in/arm.jpg -o built >/dev/null 2>&1 || fail "built venule-batch failed"
cmp packaged/arm.jpg built/arm.jpg || fail "the packaged program's result differs"
cp "$source/tests/reliability/fixtures/heif-grid-128x64.heic" in/IMG_0001.HEIC
"$batch" --jobs 1 in/IMG_0001.HEIC -o packaged >/dev/null 2>&1 || fail "packaged venule-batch failed on a HEIC"
[ -s packaged/IMG_0001.jpg ] || fail "no result for a HEIC"

# Debian's own check of the desktop entry: no error and no warning.
validation=$(desktop-file-validate root/usr/share/applications/venule.desktop 2>&1) ||
  fail "desktop-file-validate: $validation"
[ -z "$validation" ] || fail "desktop-file-validate: $validation"
# "Open with Venule": the desktop hands over the chosen photo, for the types the load reads.
entry=root/usr/share/applications/venule.desktop
grep -qxF 'Exec=venule %f' "$entry" || fail "the desktop entry does not pass the file: $(grep '^Exec=' "$entry")"
grep -qxF 'MimeType=image/jpeg;image/heic;image/heif;' "$entry" ||
  fail "the desktop entry's types: $(grep '^MimeType=' "$entry")"

# The manual page follows --help: every long option the program lists is described.
zcat root/usr/share/man/man1/venule-batch.1.gz >batch.1
"$batch" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u >help-options.txt
while read -r option; do
  grep -qF -- "${option//-/\\-}" batch.1 || grep -qF -- "$option" batch.1 ||
    fail "the manual page misses $option"
done <help-options.txt
# Rendered in a UTF-8 locale and under the C locale (ASCII output, as on a machine with no
# locale set), without a single troff warning.
for page in venule venule-batch; do
  for locale in C.UTF-8 C; do
    LC_ALL=$locale man --warnings -l "root/usr/share/man/man1/$page.1.gz" >/dev/null 2>"$page.warnings" ||
      fail "$page.1 does not render under $locale"
    [ ! -s "$page.warnings" ] || fail "$page.1 under $locale: $(head -3 "$page.warnings")"
  done
done

# The sections a reader looks for. (Each text goes to a file first: grep -q at the end of
# a pipe may stop its writer with SIGPIPE, which pipefail reports as a failure.)
for page in venule venule-batch; do
  zcat "root/usr/share/man/man1/$page.1.gz" | sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\} *$/\1/p' \
    >"$page.sections"
done
for s in NAME SYNOPSIS DESCRIPTION REPORT "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -qxF "$s" venule-batch.sections || fail "venule-batch.1 has no $s section"
done
for s in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
  grep -qxF "$s" venule.sections || fail "venule.1 has no $s section"
done

# Examples: a folder, --auto and a NUL-separated list, using only options the program has;
# an emphasis method, once the program has --method.
LC_ALL=C.UTF-8 MANWIDTH=200 man -l root/usr/share/man/man1/venule-batch.1.gz 2>/dev/null >batch.txt
sed -n '/^EXAMPLES/,/^[A-Z]/p' batch.txt >examples.txt
for needed in 'venule-batch photos/ -o results/' '--auto' '--files0-from=-' '-print0'; do
  grep -qF -- "$needed" examples.txt || fail "no example with $needed in venule-batch.1"
done
# The options on venule-batch's own command lines (a line ending in a backslash goes on).
awk '/venule-batch / { on = 1 } on { print } { if (!/\\$/) on = 0 }' examples.txt >batch-lines.txt
for option in $(grep -oE -- '--[a-z][a-z0-9-]*' batch-lines.txt | sort -u); do
  grep -qxF -- "$option" help-options.txt || fail "an example uses $option, which --help does not list"
done
if grep -qxF -- --method help-options.txt; then
  grep -qE -- '^ *venule-batch .*--method [a-z]' batch.txt || fail "no example with --method in venule-batch.1"
fi
# The --method entry: each method at the start of a line of its own (not run together),
# then the example, and nothing of the entry after it.
if grep -qxF -- --method help-options.txt; then
  sed -n '/^ *--method NAME$/,/^ *--format /p' batch.txt | sed '1d;$d' | awk 'NF { print $1 }' \
    >method-entry.txt
  [ "$(grep -xE 'spread|hemoglobin|lines' method-entry.txt | tr '\n' ' ')" = "spread hemoglobin lines " ] ||
    fail "the --method entry does not give each method a line: $(tr '\n' ' ' <method-entry.txt)"
  [ "$(tail -n 2 method-entry.txt | tr '\n' ' ')" = "For venule-batch " ] ||
    fail "the --method entry goes on after its example: $(tr '\n' ' ' <method-entry.txt)"
fi

# The report's columns as the program writes them.
"$batch" --jobs 1 --report report.csv in/arm.jpg -o reported >/dev/null 2>&1 ||
  fail "the packaged venule-batch failed with --report"
header=$(head -1 report.csv | tr -d '\r')
[ -n "$header" ] || fail "the packaged venule-batch wrote no report header"
sed 's/^ *//' batch.txt >batch.trimmed
grep -qxF -- "$header" batch.trimmed || fail "venule-batch.1 does not show the report header $header"
sed -n '/^\.SH REPORT/,/^\.SH /p' batch.1 >report-section.1
for column in ${header//,/ }; do
  grep -qxF ".B $column" report-section.1 || fail "venule-batch.1 does not describe the report column $column"
done
grep -q HEIC batch.1 || fail "the manual page does not list HEIC"

# Every exit status the help text names has its entry under EXIT STATUS.
"$batch" --help | sed -n '/^Exit status:/,$p' | grep -oE '\b[0-9]+ (when|for)' | cut -d' ' -f1 >statuses.txt
[ -s statuses.txt ] || fail "the help text names no exit status"
sed -n '/^\.SH "EXIT STATUS"/,/^\.SH /p' batch.1 >exit-section.1
while read -r status; do
  grep -qxF ".B $status" exit-section.1 || fail "venule-batch.1 does not describe exit status $status"
done <statuses.txt
echo "package ok: $(basename "$deb")"
