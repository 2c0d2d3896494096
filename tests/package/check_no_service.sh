#!/usr/bin/env bash
# Checks that no package scripts/deps.sh installed on this machine is enabled at boot: none
# of its systemd units is linked from /etc/systemd/system (a target's wants or requires, an
# alias) and none of its init scripts started in runlevels 2 to 5 has a start link in
# /etc/rc2.d to /etc/rc5.d. deps.sh lists what it installed in /var/lib/venule/deps-installed;
# where that list is missing (the packages were there before deps.sh ran, the machine's own
# choice), the test is skipped (exit status 77).
# Usage: check_no_service.sh [RECORD]
set -euo pipefail
record=${1:-/var/lib/venule/deps-installed}
if [ ! -s "$record" ]; then
  echo "SKIPPED: $record is missing: scripts/deps.sh installed nothing on this machine" >&2
  exit 77
fi

# The file lists of the recorded packages still installed (a package of one architecture
# only has its list under its bare name, one of several under NAME:ARCH).
lists=()
while read -r package; do
  for list in "/var/lib/dpkg/info/$package.list" "/var/lib/dpkg/info/${package%%:*}.list"; do
    if [ -f "$list" ]; then
      lists+=("$list")
      break
    fi
  done
done < <(sort -u "$record" | sed '/^$/d')
[ ${#lists[@]} -gt 0 ] || {
  echo "SKIPPED: no package of $record is installed any more" >&2
  exit 77
}

python3 - /etc/systemd/system /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d -- "${lists[@]}" <<'PY'
import os, re, sys

args = sys.argv[1:]
folders, lists = args[: args.index("--")], args[args.index("--") + 1 :]
unit = re.compile(r"^/(usr/)?lib/systemd/system/([^/]+\.(service|socket|timer|path|target))$")
units, scripts = {}, {}
for listing in lists:
    package = os.path.basename(listing)[: -len(".list")]
    for path in open(listing, encoding="utf-8", errors="surrogateescape"):
        path = path.rstrip("\n")
        m = unit.match(path)
        if m:
            units[m.group(2)] = package
        elif re.match(r"^/etc/init\.d/[^/]+$", path) and os.path.isfile(path):
            if re.search(r"^# Default-Start:.*[2-5]", open(path, errors="replace").read(), re.M):
                scripts[os.path.basename(path)] = package

problems = []
systemd, rc = folders[0], folders[1:]
for top, _, names in os.walk(systemd):
    for name in names:
        link = os.path.join(top, name)
        if not os.path.islink(link):
            continue
        target = os.path.basename(os.readlink(link))
        for u in {name, target} & units.keys():
            problems.append("%s's %s is enabled: %s" % (units[u], u, link))
for folder in rc:
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        m = re.match(r"^S\d\d(.+)$", name)
        if m and m.group(1) in scripts:
            problems.append("%s's init script %s starts at boot: %s/%s"
                            % (scripts[m.group(1)], m.group(1), folder, name))
for p in sorted(set(problems)):
    print("FAIL:", p, file=sys.stderr)
if problems:
    sys.exit(1)
print("no service enabled: %d units and %d init scripts of %d packages checked"
      % (len(units), len(scripts), len(lists)))
PY
