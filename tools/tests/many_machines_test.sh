#!/usr/bin/env bash
# Runs the GNU parallel recipe for many machines exactly as printed, against a
# second machine reached by ssh: an sshd of this test on 127.0.0.1, with throw-away keys,
# its own configuration and a home folder inside the test's temporary folder. The results
# must equal a local run byte for byte, and the recipe must fail when a result is missing.
#
# Usage: many_machines_test.sh VENULE_BATCH CLUSTER_MD SAMPLE_BMP
# Exit status 77 (skipped) with the reason when sshd cannot run here.
set -euo pipefail

batch=$(realpath "$1")
doc=$(realpath "$2")
sample=$(realpath "$3")

skip() {
  echo "SKIPPED: $*" >&2
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

for tool in parallel rsync ssh ssh-keygen cjpeg python3 unshare; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh installs it)"
done
[ -x /usr/sbin/sshd ] || skip "/usr/sbin/sshd is not installed (scripts/deps.sh installs it)"

tmp=$(mktemp -d)
sshd_pid=
cleanup() {
  if [ -n "$sshd_pid" ]; then
    ssh -F "$tmp/ssh_config" -O exit venule-remote 2>/dev/null || true
    kill "$sshd_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# Nothing of the real home is read or written: parallel keeps its state below $HOME, and
# ssh is given its own configuration with -F (it would read ~/.ssh from the password file,
# not from $HOME).
export HOME=$tmp/home
mkdir -p "$HOME/.parallel" "$tmp/remote" "$tmp/remote-bin" "$tmp/work/collection"
touch "$HOME/.parallel/will-cite"
user=$(id -un)

ssh-keygen -q -t ed25519 -N '' -C venule-test-host -f "$tmp/host_key"
ssh-keygen -q -t ed25519 -N '' -C venule-test-user -f "$tmp/user_key"
cp "$tmp/user_key.pub" "$tmp/authorized_keys"

# The second machine's login: its home is a folder of this test, and venule-batch (or the
# broken stand-in put into remote-bin) is on its PATH.
cat >"$tmp/remote-login" <<EOF
#!/bin/sh
cd "$tmp/remote" || exit 1
HOME="$tmp/remote"
PATH="$tmp/remote-bin:$(dirname "$batch"):\$PATH"
export HOME PATH
exec "\${SHELL:-/bin/sh}" -c "\$SSH_ORIGINAL_COMMAND"
EOF
chmod +x "$tmp/remote-login"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$tmp/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $tmp/host_key
PidFile $tmp/sshd.pid
AuthorizedKeysFile $tmp/authorized_keys
AllowUsers $user
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
X11Forwarding no
AllowTcpForwarding no
PrintMotd no
ForceCommand $tmp/remote-login
MaxStartups 50
MaxSessions 50
LogLevel ERROR
EOF

cat >"$tmp/ssh_config" <<EOF
Host venule-remote
  HostName 127.0.0.1
  Port $port
  User $user
  IdentityFile $tmp/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $tmp/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 10
  ServerAliveInterval 5
  ServerAliveCountMax 2
  # parallel opens several connections per file; one shared connection keeps that cheap.
  ControlMaster auto
  ControlPath $tmp/ssh-%C
  ControlPersist 60
EOF
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$tmp/host_key.pub")" >"$tmp/known_hosts"

# As root, sshd insists on its privilege separation folder /run/sshd, which only a running
# ssh service creates. It gets a private /run in its own mount namespace instead, so the
# system's folders stay untouched.
if [ "$(id -u)" -eq 0 ]; then
  unshare --mount sh -c 'mount -t tmpfs venule-test /run && mkdir -m 755 /run/sshd' 2>/dev/null ||
    skip "running as root, sshd needs /run/sshd, and no private mount namespace can be made here"
  unshare --mount sh -c "mount -t tmpfs venule-test /run && mkdir -m 755 /run/sshd &&
    exec /usr/sbin/sshd -D -e -f '$tmp/sshd_config'" 2>"$tmp/sshd.log" &
else
  /usr/sbin/sshd -D -e -f "$tmp/sshd_config" 2>"$tmp/sshd.log" &
fi
sshd_pid=$!

ssh_cmd="ssh -F $tmp/ssh_config"
up=
for _ in $(seq 1 50); do
  if $ssh_cmd venule-remote true 2>/dev/null; then
    up=1
    break
  fi
  kill -0 "$sshd_pid" 2>/dev/null || break
  sleep 0.2
done
[ -n "$up" ] || skip "sshd on 127.0.0.1:$port did not accept the test's login: $(tr '\n' ' ' <"$tmp/sshd.log")"

# parallel's ssh (and rsync's, which parallel gives the same command) use this test's
# configuration, so the alias in machines.txt resolves to the test's sshd.
export PARALLEL_SSH=$ssh_cmd
# This machine (":" in machines.txt) has venule-batch installed as well.
PATH="$(dirname "$batch"):$PATH"

# A small collection with spaces in folder and file names.
collection=$tmp/work/collection
mkdir -p "$collection/photos/a" "$collection/photos/b b/c"
i=0
for name in "photos/top.jpg" "photos/a/z z.jpg" "photos/b b/c/x y.JPEG" "photos/b b/one.jpg"; do
  i=$((i + 1))
  cjpeg -quality $((70 + i * 5)) "$sample" >"$collection/$name"
done
"$batch" --jobs 1 "$collection/photos" -o "$tmp/local" 2>/dev/null ||
  fail "the local run failed"

# The recipe exactly as docs/cluster.md prints it: the first sh block after the "## Many machines" heading.
recipe=$(awk '/^##+ Many machines/ { seen = 1 } seen && /^```sh$/ { on = 1; next }
  on && /^```$/ { exit } on { print }' "$doc")
[ -n "$recipe" ] || fail "no recipe found in $doc"
echo "$recipe" | grep -q -- '--sshloginfile machines.txt' || fail "the recipe names no machines.txt"

run_recipe() {
  rm -rf "$collection/out"
  printf '%s\n' "$@" >"$collection/machines.txt"
  (cd "$tmp/work" && timeout 300 bash -c "$recipe") >"$tmp/recipe.log" 2>&1
}

same_as_local() {
  diff -r "$tmp/local" "$collection/out/photos" >"$tmp/diff.log" 2>&1
}

# Every file through the remote machine, then the remote machine beside this one.
for machines in "venule-remote" "venule-remote|:"; do
  IFS='|' read -r -a logins <<<"$machines"
  run_recipe "${logins[@]}" || fail "recipe with machines '$machines': $(cat "$tmp/recipe.log")"
  same_as_local || fail "results with machines '$machines' differ: $(cat "$tmp/diff.log")"
  echo "machines '$machines': results equal the local run"
done
leftovers=$(find "$tmp/remote" -type f -not -path '*/.parallel/*' | head -5)
[ -z "$leftovers" ] || fail "files left on the remote machine: $leftovers"

# A remote venule-batch that writes nothing and says it succeeded: the recipe must fail.
cat >"$tmp/remote-bin/venule-batch" <<'EOF'
#!/bin/sh
exit 0
EOF
chmod +x "$tmp/remote-bin/venule-batch"
if run_recipe "venule-remote"; then
  fail "the recipe succeeded although no result came back: $(cat "$tmp/recipe.log")"
fi
grep -q "z z.jpg" "$tmp/recipe.log" || fail "the missing results are not named: $(cat "$tmp/recipe.log")"
echo "a missing result fails the recipe: $(tail -1 "$tmp/recipe.log")"
