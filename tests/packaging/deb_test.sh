#!/usr/bin/env bash
# The Debian package of the built binary, as an operator meets it: built by scripts/make-deb
# (no rebuild), free of lintian errors, with the files, conffile and maintainer scripts it
# promises; its systemd unit passes `systemd-analyze verify`; `make install`'s script honours
# DESTDIR and PREFIX; and the binary unpacked from it (`dpkg -x`) starts on a data folder with
# the package's own settings file, answers /health and stops cleanly on SIGTERM.
#   deb_test.sh BINARY SOURCE_DIR
set -euo pipefail

binary="$1"
source_dir="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-deb-test.XXXXXX")"
server_pid=
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -KILL "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in dpkg-deb dpkg-shlibdeps lintian systemd-analyze curl strip; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done

# --- the package ------------------------------------------------------------------------------
deb="$(bash "$source_dir/scripts/make-deb" "$binary" "$work/out")"
[ -f "$deb" ] || fail "make-deb wrote no package"
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
for path in ./usr/bin/tarnwick-server ./lib/systemd/system/tarnwick-server.service \
  ./etc/tarnwick-server/tarnwick-server.env ./usr/share/doc/tarnwick-server/copyright \
  ./usr/share/doc/tarnwick-server/changelog.gz ./usr/share/doc/tarnwick-server/deploy.md \
  ./usr/share/doc/tarnwick-server/nginx-tarnwick.conf; do
  grep -qx -- "$path" "$work/files" || fail "the package lacks $path"
done
if grep -q '^./var/lib' "$work/files"; then
  fail "the package ships files under /var/lib: the data folder belongs to the installation"
fi
dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = /etc/tarnwick-server/tarnwick-server.env ] ||
  fail "the settings file is not the package's one conffile: $(cat "$work/control/conffiles")"
grep -q '^Depends:.*libc6' "$work/control/control" || fail "no shared-library dependencies"
grep -q '^Depends:.*adduser' "$work/control/control" || fail "no dependency on adduser"
grep -q 'adduser --system' "$work/control/postinst" || fail "postinst makes no system user"
for script in postinst prerm postrm; do
  sh -n "$work/control/$script" || fail "$script is not valid shell"
done

# The maintainer scripts run against stand-ins that record their calls (nothing on this machine
# changes): a first install makes the system user, its data folder and the settings file's
# owner, and enables the unit; purge and remove touch no data.
stubs="$work/stubs"
mkdir -p "$stubs"
for tool in adduser getent chown chmod mkdir deb-systemd-helper deb-systemd-invoke systemctl rm; do
  status=0
  [ "$tool" = getent ] && status=2 # no such user yet
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit %s\n' "$tool" "$work/calls" "$status" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done
PATH="$stubs:$PATH" sh "$work/control/postinst" configure "" || fail "postinst configure failed"
for call in "adduser --system --group --home /var/lib/tarnwick-server --no-create-home" \
  "chown root:tarnwick /etc/tarnwick-server/tarnwick-server.env" \
  "deb-systemd-helper enable tarnwick-server.service\|deb-systemd-helper update-state tarnwick-server.service"; do
  grep -q -- "$call" "$work/calls" || fail "postinst did not run $call: $(cat "$work/calls")"
done
: >"$work/calls"
for action in remove purge; do
  PATH="$stubs:$PATH" sh "$work/control/prerm" "$action" || fail "prerm $action failed"
  PATH="$stubs:$PATH" sh "$work/control/postrm" "$action" || fail "postrm $action failed"
done
if grep -q -- '^rm \|/var/lib/tarnwick-server' "$work/calls"; then
  fail "removing the package touched the data: $(cat "$work/calls")"
fi

lintian --fail-on error "$deb" >"$work/lintian" 2>&1 ||
  fail "lintian reports errors:
$(cat "$work/lintian")"
if grep -q '^E:' "$work/lintian"; then
  fail "lintian reports errors:
$(cat "$work/lintian")"
fi

# --- the unit ---------------------------------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root"
# Verified with its binary where the scratch root holds it (verify checks that it exists).
sed "s#^ExecStart=/usr/bin/tarnwick-server#ExecStart=$root/usr/bin/tarnwick-server#" \
  "$root/lib/systemd/system/tarnwick-server.service" >"$work/tarnwick-server.service"
verify="$(systemd-analyze verify "$work/tarnwick-server.service" 2>&1)" ||
  fail "systemd-analyze verify failed: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify complains: $verify"
for line in StateDirectory=tarnwick-server ProtectSystem=strict PrivateTmp=true \
  NoNewPrivileges=true ProtectHome=read-only User=tarnwick \
  EnvironmentFile=-/etc/tarnwick-server/tarnwick-server.env; do
  grep -qx -- "$line" "$work/tarnwick-server.service" || fail "the unit lacks $line"
done

# --- make install's script --------------------------------------------------------------------
DESTDIR="$work/staged" PREFIX=/opt/tw SYSCONFDIR=/etc/opt/tw \
  bash "$source_dir/scripts/install-server" "$binary" >/dev/null
[ -x "$work/staged/opt/tw/bin/tarnwick-server" ] || fail "install put no binary under PREFIX"
unit="$work/staged/opt/tw/lib/systemd/system/tarnwick-server.service"
grep -qx 'ExecStart=/opt/tw/bin/tarnwick-server serve' "$unit" || fail "the unit runs no PREFIX binary"
grep -qx 'EnvironmentFile=-/etc/opt/tw/tarnwick-server/tarnwick-server.env' "$unit" ||
  fail "the unit reads no SYSCONFDIR settings"
echo 'TARNWICK_BIND=127.0.0.1:9999' >"$work/staged/etc/opt/tw/tarnwick-server/tarnwick-server.env"
DESTDIR="$work/staged" PREFIX=/opt/tw SYSCONFDIR=/etc/opt/tw \
  bash "$source_dir/scripts/install-server" "$binary" >/dev/null
grep -qx 'TARNWICK_BIND=127.0.0.1:9999' "$work/staged/etc/opt/tw/tarnwick-server/tarnwick-server.env" ||
  fail "a second install replaced the settings file"

# --- the unpacked binary serves ---------------------------------------------------------------
# The package's settings file as systemd reads it (NAME=value lines), then what a test changes:
# a data folder of its own and a free port.
env_args=()
while IFS= read -r line; do
  case "$line" in '' | '#'*) continue ;; esac
  env_args+=("$line")
done <"$root/etc/tarnwick-server/tarnwick-server.env"
data="$work/data"
mkdir -p "$work/cwd"
(cd "$work/cwd" && exec env -i PATH="$PATH" HOME="$work" NO_COLOR=1 "${env_args[@]}" \
  TARNWICK_DATA_DIR="$data" TARNWICK_BIND=127.0.0.1:0 TARNWICK_UPDATE_CHECK=off \
  TARNWICK_QUALITY_PARALLELISM=0 "$root/usr/bin/tarnwick-server" serve) >"$work/log" 2>&1 &
server_pid=$!
address=
for _ in $(seq 1 300); do
  address="$(sed -n 's/.*Tarnwick Server v2 ready.*address=\([0-9.]*:[0-9]*\).*/\1/p' "$work/log" | head -1)"
  [ -n "$address" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "the server exited at its start:
$(cat "$work/log")"
  sleep 0.1
done
[ -n "$address" ] || fail "the server logged no ready line:
$(cat "$work/log")"
status="$(curl -s -o "$work/health" -w '%{http_code}' --max-time 10 "http://$address/health")"
[ "$status" = 200 ] || fail "/health answered $status: $(cat "$work/health")"
[ -f "$data/tarnwick.db" ] || fail "no database in the data folder"

kill -TERM "$server_pid"
code=0
for _ in $(seq 1 300); do
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$server_pid" 2>/dev/null; then
  fail "the server was still running 30 s after SIGTERM:
$(cat "$work/log")"
fi
wait "$server_pid" || code=$?
server_pid=
[ "$code" = 0 ] || fail "the server exited $code after SIGTERM:
$(cat "$work/log")"
[ ! -s "$data/tarnwick.db-wal" ] || fail "the server left a write-ahead log behind"
echo "package $(basename "$deb"): $(wc -l <"$work/files") entries, lintian: $(grep -c '^W:' "$work/lintian" || true) warnings, no errors"
