#!/usr/bin/env bash
# Checks that the run set of scripts/deps.sh is enough for the run command on a fresh
# machine and brings no service with it.
#
# This machine has every package of both sets, so a build here cannot show a missing one.
# Instead, every file that the run command's configure, the window's build and the window
# at run time use must belong to a package that installing the run set puts on a machine:
# a run-set package, one it depends on (transitively; of alternatives, the first one
# present here), or one every Debian system has (Essential or Priority required). The
# files:
#   - what the run command's configure found (scripts/run.sh --configure-only in a fresh
#     folder): the cache's programs, folders and CMake packages; a library it found is
#     checked where the window links it (FindOpenGL also finds GLU, which nothing links);
#   - every program, library and include folder on the window's build and link commands in
#     that configured tree;
#   - every header the window's objects were compiled with in BUILD_DIR (the compiler's
#     dependency lists), every library the built window loads, Qt's X11 platform plugin
#     and the libraries it loads;
#   - a font with every character of the window's texts (resources/tform1.ui).
# A service is a systemd unit or an init script started in the multi-user runlevels (2 to
# 5), as daemons are; boot-time set-up scripts of runlevel S are not (x11-common's makes
# the X socket folders, procps's loads the sysctl settings; neither leaves a process).
# Non-goals: which alternative apt would pick where none is installed yet; recommended
# packages (the run command installs none).
# Usage: check_run_set.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The lists: nothing twice, the test set holds the run set, every package is installed.
"$source/scripts/deps.sh" run --list >"$work/run.txt"
"$source/scripts/deps.sh" test --list >"$work/test.txt"
[ -s "$work/run.txt" ] || fail "empty run set"
dup=$(sort "$work/test.txt" | uniq -d)
[ -z "$dup" ] || fail "named twice in deps.sh: $dup"
extra=$(sort "$work/run.txt" | comm -23 - <(sort "$work/test.txt"))
[ -z "$extra" ] || fail "in the run set but not in the test set: $extra"
while read -r p; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    fail "$p (deps.sh) is not installed; run scripts/deps.sh test first"
done <"$work/test.txt"

# The files the run command and the window use.
"$source/scripts/run.sh" --configure-only "$work/run-tree" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the run command's configure failed"; }
{
  grep -E '^[A-Za-z0-9_]+:(FILEPATH|PATH)=/' "$work/run-tree/CMakeCache.txt" |
    grep -v '^CMAKE_INSTALL_PREFIX:' | sed 's/^[^=]*=//' | grep -vE '\.(so|a)$'
  ninja -C "$work/run-tree" -t commands venule | grep -oE '(^|[ =])/usr/[^ ;:"]+' | sed 's/^[ =]//'
  objects=$(ninja -C "$build" -t commands venule | grep -oE ' -o [^ ]+\.o' | awk '{print $2}')
  # shellcheck disable=SC2086
  ninja -C "$build" -t deps $objects | awk '/^    \//{print $1}'
  ldd "$build/app/venule" | awk '$3 ~ /^\// {print $3}'
  plugin=$(dpkg -S '*/qt6/plugins/platforms/libqxcb.so' | sed 's/^[^ ]* //' | head -1)
  [ -n "$plugin" ] || fail "Qt's X11 platform plugin is not installed"
  echo "$plugin"
  ldd "$plugin" | awk '$3 ~ /^\// {print $3}'
} | grep -vE "^($work|$source|$build)(/|$)" | sort -u >"$work/used.txt"

# Fonts with every character above ASCII of the window's texts.
codes=$("$source/tests/package/window_text_codes.sh" "$source")
[ -n "$codes" ] || fail "no text above ASCII in tform1.ui"
fc-list ":charset=$codes" file | sed 's/: *$//' | sort -u >"$work/fonts.txt"

dpkg-query -W -f='${Package}\t${Architecture}\t${Essential}\t${Priority}\t${Provides}\t${Pre-Depends}, ${Depends}\n' \
  >"$work/status.txt"
python3 - "$work/status.txt" "$work/run.txt" "$work/used.txt" "$work/fonts.txt" <<'EOF'
import glob, os, re, sys

status, run_list, used_list, font_list = sys.argv[1:]
native = os.popen("dpkg --print-architecture").read().strip()
packages = {}  # name -> (on every system, [alternative groups])
provides = {}  # virtual name -> [names]
for line in open(status, encoding="utf-8"):
    name, arch, essential, priority, prov, deps = line.rstrip("\n").split("\t")
    if arch not in ("all", native):  # a second architecture's libraries are not run here
        continue
    groups = [[re.split(r"[\s(:]", alt.strip())[0] for alt in group.split("|")]
              for group in deps.split(",") if group.strip()]
    packages[name] = (essential == "yes" or priority == "required", groups)
    for p in prov.split(","):
        if p.strip():
            provides.setdefault(re.split(r"[\s(]", p.strip())[0], []).append(name)

def installed(name):
    return name if name in packages else next(iter(provides.get(name, [])), None)

def closure(todo):
    seen = set()
    while todo:
        name = installed(todo.pop())
        if name is None or name in seen:
            continue
        seen.add(name)
        for group in packages[name][1]:
            chosen = next((installed(a) for a in group if installed(a)), None)
            if chosen is None:
                sys.exit("FAIL: no alternative of %s (for %s) is installed" % ("|".join(group), name))
            todo.append(chosen)
    return seen

base = closure([n for n, (everywhere, _) in packages.items() if everywhere])
run_set = [l.strip() for l in open(run_list) if l.strip()]
brought = closure(run_set + list(base))
added = brought - base
print("the run set adds %d packages to the %d every system has" % (len(added), len(base)))

files = {}  # package -> its files
owners = {}  # file -> packages
for listing in glob.glob("/var/lib/dpkg/info/*.list"):
    package = os.path.basename(listing)[: -len(".list")].split(":")[0]
    for path in open(listing, encoding="utf-8", errors="surrogateescape"):
        path = path.rstrip("\n")
        files.setdefault(package, []).append(path)
        owners.setdefault(path, set()).add(package)

problems = []
unit = re.compile(r"^/(usr/)?lib/systemd/system/[^/]+\.(service|socket|timer)$")
for package in sorted(added):
    for path in files.get(package, []):
        daemon_script = (re.match(r"^/etc/init\.d/[^/]+$", path) and os.path.isfile(path) and
                         re.search(r"^# Default-Start:.*[2-5]", open(path, errors="replace").read(), re.M))
        if unit.match(path) or daemon_script:
            problems.append("%s, installed with the run set, brings a service: %s" % (package, path))

def owned_by(path):
    # Links are followed where the link itself is no package's (/usr/bin/c++ is an
    # alternatives link); with merged /usr a package may list /lib/... for /usr/lib/...
    found = owners.get(path, set()) | owners.get(os.path.realpath(path), set())
    if path.startswith("/usr/"):
        found |= owners.get(path[4:], set())
    return found

used = [l.rstrip("\n") for l in open(used_list) if os.path.exists(l.rstrip("\n"))]
for path in used:
    found = owned_by(path)
    if not found:
        problems.append("no package owns " + path)
    elif not found & brought:
        problems.append("%s belongs to %s, which the run set does not install"
                        % (path, " ".join(sorted(found))))
fonts = [l.strip() for l in open(font_list) if l.strip()]
if not any(owned_by(f) & brought for f in fonts):
    problems.append("no font of the run set has every character of the window's texts "
                    "(installed fonts that have them: %s)" % (" ".join(fonts) or "none"))
for p in problems:
    print("FAIL:", p, file=sys.stderr)
if problems:
    sys.exit(1)
print("run set ok: %d files of the run command and the window, and its fonts, checked" % len(used))
EOF
