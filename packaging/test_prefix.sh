#!/usr/bin/env bash
# Installs a build into a user prefix (no DESTDIR, as `cmake --install build
# --prefix ~/.local` does) and checks that every file it wrote lies below the
# prefix, that the servers' units and settings are there, and that the units
# name the programs and settings files of this prefix.
set -euo pipefail
BUILD=${1:?build folder}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
PREFIX="$WORK/home/.local"

unset DESTDIR
cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; fail "cmake --install"; }
# What cmake says it wrote, and what it says it left as it was.
sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$WORK/install.log" >"$WORK/written"
[ -s "$WORK/written" ] || { cat "$WORK/install.log"; fail "no files reported"; }
if grep -v "^$PREFIX/" "$WORK/written"; then fail "written outside $PREFIX (above)"; fi

for f in bin/qelvara bin/qelvara-gateway bin/qelvara-homesite share/qelvara/qelvara.ini \
         share/applications/qelvara.desktop share/doc/qelvara/operators.md \
         lib/systemd/system/qelvara-gateway.service lib/systemd/system/qelvara-homesite.service \
         etc/default/qelvara-gateway etc/default/qelvara-homesite etc/qelvara/homesite.ini; do
  [ -e "$PREFIX/$f" ] || fail "missing $f"
  grep -qxF "$PREFIX/$f" "$WORK/written" || fail "$f not in the install log"
done
check_unit() {
  local unit="$PREFIX/lib/systemd/system/$1" line="$2"
  grep -qxF -- "$line" "$unit" || { cat "$unit"; fail "$1 lacks: $line"; }
}
check_unit qelvara-gateway.service "EnvironmentFile=$PREFIX/etc/default/qelvara-gateway"
check_unit qelvara-gateway.service "Documentation=file://$PREFIX/share/doc/qelvara/operators.md"
check_unit qelvara-homesite.service "EnvironmentFile=$PREFIX/etc/default/qelvara-homesite"
grep -q "^ExecStart=$PREFIX/bin/qelvara-gateway " "$PREFIX/lib/systemd/system/qelvara-gateway.service" \
  || fail "gateway unit does not start $PREFIX/bin/qelvara-gateway"
grep -q "^ExecStart=$PREFIX/bin/qelvara-homesite --config $PREFIX/etc/qelvara/homesite.ini " \
     "$PREFIX/lib/systemd/system/qelvara-homesite.service" \
  || fail "home site unit does not start $PREFIX/bin/qelvara-homesite with $PREFIX/etc/qelvara/homesite.ini"
if grep -rlE '(=|//| )(/usr/bin|/etc)/' "$PREFIX/lib/systemd/system"; then fail "a unit names a system path (above)"; fi
echo "prefix install ok: $(wc -l <"$WORK/written") files below $PREFIX"
