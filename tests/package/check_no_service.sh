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

problems=0
checked=0
while read -r package; do
  [ -n "$package" ] || continue
  dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed || continue
  while read -r path; do
    case "$path" in
      /lib/systemd/system/* | /usr/lib/systemd/system/*)
        unit=${path##*/}
        checked=$((checked + 1))
        links=$(find /etc/systemd/system -type l \( -name "$unit" -o -lname "*/$unit" \) 2>/dev/null)
        if [ -n "$links" ]; then
          echo "FAIL: $package's $unit is enabled: $links" >&2
          problems=$((problems + 1))
        fi
        ;;
      /etc/init.d/*)
        name=${path##*/}
        [ -f "$path" ] && grep -qE '^# Default-Start:.*[2-5]' "$path" || continue
        checked=$((checked + 1))
        links=$(find /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d -name "S[0-9][0-9]$name" 2>/dev/null)
        if [ -n "$links" ]; then
          echo "FAIL: $package's init script $name starts at boot: $links" >&2
          problems=$((problems + 1))
        fi
        ;;
    esac
  done < <(dpkg -L "$package" 2>/dev/null |
    grep -E '^(/usr)?/lib/systemd/system/[^/]+\.(service|socket|timer|path)$|^/etc/init\.d/[^/]+$' || true)
done < <(sort -u "$record")
[ "$problems" -eq 0 ] || exit 1
echo "no service enabled: $checked units and init scripts of the packages deps.sh installed checked"
