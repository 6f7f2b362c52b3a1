#!/usr/bin/env bash
# scripts/install-deps against stand-ins for id, dpkg-query, clang, sudo and
# apt-get, which write what they were asked to a log:
#   tests/install/install_deps_test.sh SCRIPT
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat > "$work/bin/id" <<'STUB'
#!/bin/sh
echo "$FAKE_UID"
STUB
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
for package in $FAKE_INSTALLED; do printf '%s=installed ' "$package"; done
STUB
cat > "$work/bin/clang" <<'STUB'
#!/bin/sh
[ -n "$FAKE_CLANG" ] || exit 127
echo "$FAKE_CLANG"
STUB
# sudo resets the environment, as sudo's env_reset does.
cat > "$work/bin/sudo" <<'STUB'
#!/bin/sh
echo "sudo $*" >> "$FAKE_LOG"
exec env -i PATH="$PATH" FAKE_LOG="$FAKE_LOG" "$@"
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-} apt-get $*" >> "$FAKE_LOG"
STUB
chmod +x "$work/bin"/*

failures=0
# expect NAME STATUS LOG STDERR-PART -- ENVIRONMENT... ARGUMENT
expect() {
  local name=$1 status=$2 log=$3 err_part=$4
  shift 5
  : > "$work/log"
  local got=0
  env PATH="$work/bin:$PATH" FAKE_LOG="$work/log" FAKE_UID=1000 FAKE_INSTALLED= FAKE_CLANG= "$@" \
    "$script" "${args[@]}" 2> "$work/err" || got=$?
  if [ "$got" != "$status" ] || [ "$(cat "$work/log")" != "$log" ] ||
     { [ -n "$err_part" ] && ! grep -qF -- "$err_part" "$work/err"; }; then
    echo "FAILED: $name: status $got (wanted $status)"
    echo "  log:"; sed 's/^/    /' "$work/log"
    echo "  wanted:"; printf '%s\n' "$log" | sed 's/^/    /'
    echo "  standard error:"; sed 's/^/    /' "$work/err"
    failures=$((failures + 1))
  fi
}

# The run list as the script holds it, so that a package added there needs no edit here.
run_list=$(sed -n 's/^run_packages=(\(.*\))$/\1/p' "$script")
[ -n "$run_list" ] || { echo "FAILED: no run_packages=(...) line in $script"; exit 1; }
test_list="$run_list libgtest-dev libbenchmark-dev clang clang-tidy"
rest="librsvg2-bin libxml2-utils libpng-dev groff-base util-linux"
args=(test)
expect "root installs, without Recommends, the runtime of the clang there" 0 \
"DEBIAN_FRONTEND=noninteractive apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $test_list libclang-rt-16-dev $rest -qq" \
  "installing" -- FAKE_UID=0 FAKE_CLANG=16.0.6
expect "another user, even with a password-less sudo, is told the command, and nothing runs" 1 "" \
  "install them as root with: apt-get update && apt-get install -y --no-install-recommends $test_list libclang-rt-dev $rest" \
  -- FAKE_UID=1000
expect "INSTALL_DEPS_SUDO=1: sudo, with the variable through its reset" 0 \
"sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get update -qq
sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clang-tidy libclang-rt-14-dev -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clang-tidy libclang-rt-14-dev -qq" \
  "installing clang-tidy libclang-rt-14-dev" -- FAKE_UID=1000 INSTALL_DEPS_SUDO=1 FAKE_CLANG=14.0.6 \
  "FAKE_INSTALLED=${test_list% clang-tidy} $rest"
expect "nothing missing: nothing runs" 0 "" "" -- FAKE_UID=1000 "FAKE_INSTALLED=$test_list libclang-rt-dev $rest"
args=(run)
expect "run wants no test tools" 1 "" "apt-get install -y --no-install-recommends $run_list" \
  -- FAKE_UID=1000
args=(other)
expect "a wrong argument" 2 "" "usage: scripts/install-deps run|test" --

[ "$failures" -eq 0 ] || exit 1
echo "install-deps: all cases hold"
