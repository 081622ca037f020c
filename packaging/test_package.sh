#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it into a scratch
# root and checks what a user and an operator get: the programs, the
# template, the menu entry and icons, the units, and a first run of the
# unpacked client with no arguments making its per-user folder.
set -euo pipefail
BUILD=${1:?build folder}
WORK=$(mktemp -d)
trap 'kill ${CLIENT:-} 2>/dev/null || true; rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$BUILD" && cpack -G DEB -B "$WORK/out" >"$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log"; fail "cpack"; }
DEB=$(ls "$WORK"/out/qelvara_*.deb)
dpkg-deb -I "$DEB" >"$WORK/info"
grep -q '^ Package: qelvara$' "$WORK/info" || fail "package name"
for dep in libqt6widgets6 libqt6network6 libqt6sql6 libqt6sql6-sqlite libsqlite3-0; do
  grep -q "^ Depends:.*$dep" "$WORK/info" || fail "Depends lacks $dep"
done

ROOT="$WORK/root"
dpkg -x "$DEB" "$ROOT"
for f in usr/bin/qelvara usr/bin/qelvara-homesite usr/bin/qelvara-gateway \
         usr/share/qelvara/qelvara.ini usr/share/qelvara/useDL.DAT \
         usr/share/applications/qelvara.desktop \
         usr/share/icons/hicolor/48x48/apps/qelvara.png usr/share/icons/hicolor/256x256/apps/qelvara.png \
         usr/share/icons/hicolor/scalable/apps/qelvara.svg \
         lib/systemd/system/qelvara-gateway.service lib/systemd/system/qelvara-homesite.service \
         etc/default/qelvara-gateway etc/default/qelvara-homesite etc/qelvara/homesite.ini; do
  [ -e "$ROOT/$f" ] || fail "missing $f"
done
desktop-file-validate "$ROOT/usr/share/applications/qelvara.desktop" || fail "desktop-file-validate"
# The units name the system's places of the programs, settings and documents.
for server in gateway homesite; do
  unit="$ROOT/lib/systemd/system/qelvara-$server.service"
  for line in "EnvironmentFile=/etc/default/qelvara-$server" "Documentation=file:///usr/share/doc/qelvara/operators.md"; do
    grep -qxF "$line" "$unit" || fail "qelvara-$server.service lacks: $line"
  done
  grep -q "^ExecStart=/usr/bin/qelvara-$server " "$unit" || fail "qelvara-$server.service does not start /usr/bin/qelvara-$server"
  [ -f "$ROOT/usr/share/doc/qelvara/operators.md" ] || fail "the units' document is missing"
done
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no "$ROOT"/lib/systemd/system/qelvara-*.service 2>&1 \
    | grep -v -e 'not executable' -e 'No such file' -e 'Command .* is not' || true
fi
"$ROOT/usr/bin/qelvara-gateway" --help >/dev/null || fail "gateway does not start"
"$ROOT/usr/bin/qelvara-homesite" --help >/dev/null || fail "home site does not start"

# First run: no arguments, a fresh home. Without a network (a namespace of its
# own where we may make one) nothing the default settings name is reached.
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/.local/share" XDG_RUNTIME_DIR="$WORK/run" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
RUN=()
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then RUN=(unshare -n); fi
"${RUN[@]}" "$ROOT/usr/bin/qelvara" >"$WORK/client.log" 2>&1 &
CLIENT=$!
FOLDER="$XDG_DATA_HOME/qelvara"
for _ in $(seq 1 100); do
  [ -f "$FOLDER/qelvara.ini" ] && break
  sleep 0.1
done
[ -f "$FOLDER/qelvara.ini" ] || { cat "$WORK/client.log"; fail "first run made no folder"; }
[ -f "$FOLDER/useDL.DAT" ] || fail "first run folder lacks useDL.DAT"
perm=$(stat -c %a "$FOLDER/qelvara.ini")
[ "$perm" = 600 ] || fail "settings file is $perm, not 600"
echo "package ok: $(basename "$DEB"), $(du -k "$DEB" | cut -f1) KiB"
