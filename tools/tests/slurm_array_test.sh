#!/usr/bin/env bash
# Runs the README's Slurm recipe exactly as printed on a Slurm of the test's own: munged,
# slurmctld and slurmd from Debian's munge and slurm-wlm, started as root on this machine (a
# single node, no systemd), every file of theirs in the test's temporary folder, found
# through SLURM_CONF, and stopped again however the test ends. On a small collection with
# names that need care (spaces, a comma, non-ASCII, a line break) and one broken photo:
#   - the array's results equal a local run of venule-batch byte for byte, and its joined
#     report holds the local run's rows under one header;
#   - the broken photo shows as failed in the joined report and in failed.list, in sbatch's
#     exit status and in the final check, which fails naming it;
#   - once it is mended, the README's re-run of failed.list completes the results.
#
# Usage: slurm_array_test.sh VENULE_BATCH README SAMPLE_BMP
# Needs root (slurmd starts jobs as their user). Where it cannot run, it exits 77 (skipped)
# with the reason; with VENULE_TEST_STRICT set, as the test command sets it, it fails.
set -euo pipefail

batch=$(realpath "$1")
readme=$(realpath "$2")
sample=$(realpath "$3")

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
cannot() {
  [ -z "${VENULE_TEST_STRICT:-}" ] || fail "$* (VENULE_TEST_STRICT is set: nothing may be skipped)"
  echo "SKIPPED: $*" >&2
  exit 77
}

[ "$(id -u)" -eq 0 ] || cannot "not root: slurmd starts jobs as their user, so it must run as root"
for daemon in /usr/sbin/munged /usr/sbin/mungekey /usr/sbin/slurmctld /usr/sbin/slurmd; do
  [ -x "$daemon" ] || cannot "$daemon is missing (scripts/deps.sh installs munge and slurm-wlm)"
done
for tool in sbatch sinfo squeue scancel cjpeg python3 timeout; do
  command -v "$tool" >/dev/null || cannot "$tool is missing (scripts/deps.sh installs it)"
done

tmp=$(mktemp -d)
munged_pid=
slurmctld_pid=
slurmd_pid=
runner=
passed=

# Ends a daemon of this test: SIGTERM, then SIGKILL after 10 s.
stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  stop "$runner"
  if [ -n "$slurmctld_pid" ] && [ -n "$slurmd_pid" ]; then
    # No job may outlive the test: cancelled jobs end their tasks before slurmd stops.
    scancel --quiet --full --user=root 2>/dev/null || true
    for _ in $(seq 1 50); do
      [ -z "$(squeue --noheader 2>/dev/null)" ] && break
      sleep 0.1
    done
  fi
  stop "$slurmd_pid"
  stop "$slurmctld_pid"
  stop "$munged_pid"
  if [ -z "$passed" ]; then
    for log in "$tmp"/log/*.log; do
      [ -f "$log" ] && { echo "--- last lines of $log" >&2; tail -n 15 "$log" >&2; }
    done
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

export HOME=$tmp/home
mkdir -p "$HOME" "$tmp/munge" "$tmp/log" "$tmp/state" "$tmp/spool" "$tmp/work/collection"
# munged refuses a socket folder that others may write to.
chmod 0755 "$tmp" "$tmp/munge"

/usr/sbin/mungekey --create --keyfile="$tmp/munge/munge.key"
/usr/sbin/munged --foreground --force --socket="$tmp/munge/munge.socket" \
  --key-file="$tmp/munge/munge.key" --pid-file="$tmp/munge/munged.pid" \
  --seed-file="$tmp/munge/munged.seed" --log-file="$tmp/log/munged.log" >/dev/null 2>&1 &
munged_pid=$!

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
host=$(hostname -s)
# The node claims 128 cores (it has fewer): four tasks of the recipe's --cpus-per-task=32
# then run at once. Accounting, cgroups and the scheduler's pauses are left out.
cat >"$tmp/slurm.conf" <<EOF
ClusterName=venuletest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$tmp/munge/munge.socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
SlurmdParameters=config_overrides
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=128 State=UNKNOWN
PartitionName=venule Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$tmp/slurm.conf

for _ in $(seq 1 50); do
  [ -S "$tmp/munge/munge.socket" ] && break
  kill -0 "$munged_pid" 2>/dev/null || fail "munged did not start"
  sleep 0.1
done
# In the foreground, so that they are this test's children; they log to their files.
/usr/sbin/slurmctld -D -i >/dev/null 2>&1 &
slurmctld_pid=$!
/usr/sbin/slurmd -D >/dev/null 2>&1 &
slurmd_pid=$!
up=
for _ in $(seq 1 100); do
  if [ "$(sinfo --noheader --format=%T 2>/dev/null)" = "idle" ]; then
    up=1
    break
  fi
  kill -0 "$slurmctld_pid" 2>/dev/null || fail "slurmctld ended"
  kill -0 "$slurmd_pid" 2>/dev/null || fail "slurmd ended"
  sleep 0.1
done
[ -n "$up" ] || fail "the node did not become idle: $(sinfo 2>&1)"

# The collection. A broken photo: a JPEG file cut inside its tables (one cut in its scan
# would load, as the window loads it, with the rest grey).
collection=$tmp/work/collection
names=("photos/top.jpg" "photos/a b/c d.jpg" "photos/静脈/写真.JPG" "photos/é.jpeg"
  $'photos/line\nbreak.jpg' "photos/x/y/z.jpg" "photos/comma, name.jpg")
i=0
for name in "${names[@]}"; do
  i=$((i + 1))
  mkdir -p "$collection/$(dirname "$name")"
  cjpeg -quality $((60 + i * 5)) "$sample" >"$collection/$name"
done
mkdir -p "$collection/photos/bad"
cjpeg -quality 90 "$sample" >"$tmp/good.jpg"
head -c 300 "$tmp/good.jpg" >"$collection/photos/bad/broken.jpg"

# What the recipe must give: a local run over the same list.
local_run() {
  (cd "$collection" && "$batch" --jobs 1 --files0-from="$1" --report "$tmp/$2" -o "$tmp/local" \
    2>/dev/null) || true
}
(cd "$collection" && find photos -type f -print0 >"$tmp/all.list")
local_run "$tmp/all.list" local.csv
files() { find "$1" -type f -printf x | wc -c; }
[ "$(files "$tmp/local")" -eq "${#names[@]}" ] || fail "the local run wrote $(files "$tmp/local") results"

# The recipe exactly as the README prints it: the first three sh blocks after its heading.
block() {
  awk -v want="$1" '/^### A Slurm cluster/ { seen = 1 } seen && /^```sh$/ { if (++n == want) on = 1; next }
    on && /^```$/ { exit } on { print }' "$readme"
}
script=$(block 1)
recipe=$(block 2)
rerun=$(block 3)
grep -q -- '--shard slurm' <<<"$script" || fail "no array script found in $readme"
grep -q 'sbatch --wait venule-array.sh photos.list' <<<"$recipe" || fail "no recipe found in $readme"
grep -q 'failed.list' <<<"$rerun" || fail "no re-run of the failed photos found in $readme"
printf '%s\n' "$script" >"$collection/venule-array.sh"

# The tasks get the submitting shell's environment, venule-batch on PATH included. Slurm's
# own SBATCH_ARRAY_INX sets 4 tasks here, as --array on sbatch's command line would, in place
# of the script's 100 (a hundred tasks take a minute on one node).
PATH="$(dirname "$batch"):$PATH"
export SBATCH_ARRAY_INX=0-3
# run FOLDER BLOCK: in the background, so that a signal to the test ends it at once.
run() {
  (cd "$1" && exec timeout 120 bash -c "$2") >"$tmp/out.log" 2>"$tmp/err.log" &
  runner=$!
  local status=0
  wait "$runner" || status=$?
  runner=
  return "$status"
}

status=0
run "$tmp/work" "$recipe" || status=$?
[ "$status" -ne 0 ] || fail "the recipe succeeded although a photo is broken: $(cat "$tmp/err.log")"
grep -qx 'sbatch: exit status 1' "$tmp/err.log" || fail "sbatch did not fail: $(cat "$tmp/err.log")"
grep -qx 'no result: out/photos/bad/broken.jpg' "$tmp/err.log" ||
  fail "the check did not name the broken photo: $(cat "$tmp/err.log")"
[ "$(printf 'photos/bad/broken.jpg\0' | od -c)" = "$(od -c <"$collection/failed.list")" ] ||
  fail "failed.list is not the broken photo's name: $(od -c <"$collection/failed.list")"
diff -r "$tmp/local/photos" "$collection/out/photos" >"$tmp/diff.log" 2>&1 ||
  fail "results differ from the local run: $(cat "$tmp/diff.log")"

# The joined report: the local run's rows under one header, every task's report present and
# more than one task with photos.
python3 - "$collection/report.csv" "$tmp/local.csv" "$tmp/local/" "$collection/run1" <<'EOF' ||
import csv, os, sys
joined, local, local_out, run = sys.argv[1:]
def rows(path):
    with open(path, newline="", encoding="utf-8", errors="surrogateescape") as f:
        return list(csv.reader(f, strict=True))
got, want = rows(joined), rows(local)
with open(joined, "rb") as f:
    header = f.readline()
assert header == b"input,output,outcome,message,width,height,amplification,lower_cutoff,method\r\n", header
assert got[0] == want[0], got[0]
want = [[r[0], "out/" + r[1][len(local_out):] if r[1] else ""] + r[2:] for r in want[1:]]
assert sorted(got[1:]) == sorted(want), (sorted(got[1:]), sorted(want))
assert any(r[2] == "failed" and r[0] == "photos/bad/broken.jpg" for r in got), got
tasks = sorted(os.listdir(run))
assert tasks == ["0.csv", "1.csv", "2.csv", "3.csv"], tasks
busy = [t for t in tasks if len(rows(os.path.join(run, t))) > 1]
assert len(busy) > 1, busy
print("joined report: %d rows from tasks %s" % (len(got) - 1, ", ".join(busy)))
EOF
  fail "the joined report is not the local run's"
echo "first run: results equal the local run; the broken photo is failed in report.csv and failed.list"

# Mended, the broken photo is re-run alone.
cp "$tmp/good.jpg" "$collection/photos/bad/broken.jpg"
local_run "$collection/failed.list" rerun.csv
status=0
run "$collection" "$rerun" || status=$?
[ "$status" -eq 0 ] || fail "the re-run failed ($status): $(cat "$tmp/err.log")"
diff -r "$tmp/local/photos" "$collection/out/photos" >"$tmp/diff.log" 2>&1 ||
  fail "results after the re-run differ from the local run: $(cat "$tmp/diff.log")"
[ "$(files "$collection/out")" -eq $((${#names[@]} + 1)) ] ||
  fail "the re-run did not complete the results"
[ "$(tail -n +2 "$collection/run2/0.csv" | cut -d, -f1,3)" = 'photos/bad/broken.jpg,written' ] ||
  fail "the re-run's report: $(cat "$collection/run2/0.csv")"
[ -n "$(ls "$collection/logs")" ] || fail "the tasks wrote no logs"
echo "re-run of failed.list: every photo has its result"
passed=1
