#!/usr/bin/env bash
# A small Qelvara network on this machine, on loopback only:
#   home site      127.0.0.1   (port 80 as root, otherwise 18080)
#   game station 1 127.0.0.11  gateway on 8687, admin commands on 8688
#   game station 2 127.0.0.12  gateway on 8687, admin commands on 8688
#   client 1       127.0.0.2   installation demo-run/client1, account D0001
#   client 2       127.0.0.3   installation demo-run/client2, account D0002
# Everything lives in demo-run/ (made afresh on every run). Ctrl-C stops it all.
# See docs/demo.md.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"

BUILD="$ROOT/${QV_BUILD:-build}"
if ! bash scripts/setup.sh; then
  # Something outside the demo's programs may not build: try just those.
  echo "demo: the full build failed; building only the programs the demo needs" >&2
  cmake --build "$BUILD" --target qelvara qelvara-homesite qelvara-gateway -- -j"$(nproc)"
fi
RUN="$ROOT/demo-run"
HOMESITE="$BUILD/servers/qelvara-homesite"
GATEWAY="$BUILD/servers/qelvara-gateway"
CLIENT="$BUILD/qelvara"
for prog in "$HOMESITE" "$GATEWAY" "$CLIENT"; do
  if [ ! -x "$prog" ]; then
    echo "demo: $prog was not built (see the output of scripts/setup.sh)" >&2
    exit 1
  fi
done

HOME_ADDR=127.0.0.1
if [ "$(id -u)" -eq 0 ]; then
  HOME_PORT=80              # the clients' own port for home sites and the network probe
else
  HOME_PORT="${QV_DEMO_HOME_PORT:-18080}"   # ports below 1024 need root
fi
GW1=127.0.0.11
GW2=127.0.0.12
GW_PORT=8687
ADMIN_PORT=8688
C1=127.0.0.2
C2=127.0.0.3

PIDS=()
cleanup() {
  trap - INT TERM EXIT
  if [ ${#PIDS[@]} -gt 0 ]; then
    echo
    echo "demo: stopping..."
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  fi
  echo "demo: stopped. Logs are in $RUN/."
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

port_busy() {   # ADDR PORT
  (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null
}
for ep in "$HOME_ADDR:$HOME_PORT" "$GW1:$GW_PORT" "$GW2:$GW_PORT" "$GW1:$ADMIN_PORT" "$GW2:$ADMIN_PORT"; do
  if port_busy "${ep%:*}" "${ep#*:}"; then
    echo "demo: $ep is already in use (another demo running?); stop that first." >&2
    exit 1
  fi
done

# Waits until FILE contains TEXT (a server's "listening" line), or fails.
wait_for() {   # FILE TEXT PID WHAT
  for _ in $(seq 1 100); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || { echo "demo: $4 did not start:" >&2; cat "$1" >&2; exit 1; }
    sleep 0.1
  done
  echo "demo: $4 did not start in time:" >&2; cat "$1" >&2; exit 1
}

rm -rf "$RUN"
mkdir -p "$RUN/homesite" "$RUN/station1" "$RUN/station2"

# --- Home site with the demo accounts and the two stations ------------------
HS=("$HOMESITE" --db "$RUN/homesite/homesite.db" --hash-ops 1 --hash-memory 8
    --gateway-admin "$GW1:$ADMIN_PORT" --gateway-admin "$GW2:$ADMIN_PORT")
"${HS[@]}" admin add-user D0001 111111 小明 >/dev/null
"${HS[@]}" admin add-user D0002 222222 小红 >/dev/null
"${HS[@]}" admin add-station S0001 一号网吧 "$GW1" 本机一号 >/dev/null
"${HS[@]}" admin add-station S0002 二号网吧 "$GW2" 本机二号 >/dev/null
"${HS[@]}" --listen "$HOME_ADDR" --port "$HOME_PORT" >"$RUN/homesite/homesite.log" 2>&1 &
PIDS+=($!)
wait_for "$RUN/homesite/homesite.log" "listening" $! "the home site"

# --- The two stations' gateways ---------------------------------------------
"$GATEWAY" --listen "$GW1:$GW_PORT" --store "$RUN/station1/friend-data.sqlite" \
  --admin "$GW1:$ADMIN_PORT" >"$RUN/station1/gateway.log" 2>&1 &
PIDS+=($!)
wait_for "$RUN/station1/gateway.log" "listening on" $! "gateway 1"
"$GATEWAY" --listen "$GW2:$GW_PORT" --store "$RUN/station2/friend-data.sqlite" \
  --admin "$GW2:$ADMIN_PORT" >"$RUN/station2/gateway.log" 2>&1 &
PIDS+=($!)
wait_for "$RUN/station2/gateway.log" "listening on" $! "gateway 2"

# --- Two client installations, each with its own loopback address ------------
# Each installation records its demo user, so the log-in window comes up with
# account and 用户网名 filled in (only the password is typed).
"$CLIENT" --setup "$RUN/client1" --loopback "$C1" --home "$HOME_ADDR:$HOME_PORT" --probe "$HOME_ADDR" \
  --user D0001:小明 >/dev/null
"$CLIENT" --setup "$RUN/client2" --loopback "$C2" --home "$HOME_ADDR:$HOME_PORT" --probe "$HOME_ADDR" \
  --user D0002:小红 >/dev/null
# Client 2 opens its windows down and to the right of client 1's, so the two
# are told apart on one desktop (the [window] offset of qelvara.ini).
if grep -q '^offsetX=' "$RUN/client2/qelvara.ini"; then
  sed -i 's/^offsetX=.*/offsetX=360/; s/^offsetY=.*/offsetY=200/' "$RUN/client2/qelvara.ini"
else
  printf '\n[window]\noffsetX=360\noffsetY=200\n' >>"$RUN/client2/qelvara.ini"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: NO DISPLAY - the clients run offscreen (QT_QPA_PLATFORM=offscreen): their windows"
  echo "      cannot be seen or used. Run the demo in a desktop session (or set DISPLAY) to see them."
  export QT_QPA_PLATFORM=offscreen
fi

"$CLIENT" --folder "$RUN/client1" >"$RUN/client1.log" 2>&1 &
PIDS+=($!)
CLIENT1=$!
"$CLIENT" --folder "$RUN/client2" >"$RUN/client2.log" 2>&1 &
PIDS+=($!)
CLIENT2=$!

cat <<EOF

Qelvara demo is running (all on loopback):
  home site   http://$HOME_ADDR:$HOME_PORT/IISSamples/Default/   log demo-run/homesite/homesite.log
  station 1   一号网吧 gateway $GW1:$GW_PORT (admin $GW1:$ADMIN_PORT)   log demo-run/station1/gateway.log
  station 2   二号网吧 gateway $GW2:$GW_PORT (admin $GW2:$ADMIN_PORT)   log demo-run/station2/gateway.log
  client 1    address $C1, folder demo-run/client1: log in as D0001, password 111111, 用户网名 小明
  client 2    address $C2, folder demo-run/client2: log in as D0002, password 222222, 用户网名 小红
              (its windows open lower right; each main window's caption names its account)
Pick a game station at login (both on one station chat through its gateway; on
different stations through the other station's gateway).
Lock an account:  ${HS[*]} admin lock D0002 1
Press Ctrl-C to stop everything.
EOF

# Runs until Ctrl-C, or until both clients have been closed.
while kill -0 "$CLIENT1" 2>/dev/null || kill -0 "$CLIENT2" 2>/dev/null; do
  sleep 1
done
echo "demo: both clients have ended."
