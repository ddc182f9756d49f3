#!/usr/bin/env bash
# Takes the screenshots of the console's four pages that the README shows: the real console under
# Xvfb, started from a copy of an installed run tree, with the real key service behind it (started
# by the console itself) and a few traders, cipher machines and public keys in it.
#
#   console/docs/screenshots.sh <run tree> [zelsim program]
#
# <run tree> is what `cmake --install <build> --prefix <run tree>` laid out; it is copied, not changed.
# With the cipher-machine emulator zelsim, one machine runs for real, so the status and alarm
# columns show live values. A Windows run tree (scripts/build-windows) runs under Wine, with the
# console on Qt's Windows platform plug-in, and its pictures are named <page>-windows.png.
set -euo pipefail

tree=$(cd "$1" && pwd)
zelsim=${2:+$(realpath "$2")}
out=$(cd "$(dirname "$0")" && pwd)
runner=()
suffix=""
console=./velconsole
if [ -e "$tree/home/velconsole.exe" ]; then
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
  cache=${VEL_WINDOWS_CACHE:-"${XDG_CACHE_HOME:-$HOME/.cache}/vel-windows"}
  runner=(env WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$cache/wine}" WINEDLLOVERRIDES=mscoree,mshtml= "$wine")
  suffix=-windows
  console=velconsole.exe
fi
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # A service that its console did not end (the script stopped early) goes too.
  for pid in $(pgrep -f 'velserver' || true); do
    [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "${home:-}" ] && kill -KILL "$pid" 2>/dev/null
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp -a "$tree/." "$work/"
home=$work/home
cp "$home/defaults/properties.conf" "$home/defaults/alarms.conf" "$home/"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -i "s/^port=.*/port=$port/" "$home/properties.conf"
S=http://127.0.0.1:$port
post() { curl -s -X POST "$S$1" -d "$2" >/dev/null; }
field() { grep -o "\"$1\":[[:space:]]*\"[^\"]*\"" | cut -d'"' -f4; }

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
pids+=($!)
export DISPLAY=$display
export ASAN_OPTIONS=detect_leaks=0
sleep 1

(cd "$home" && exec "${runner[@]}" "$console") &
pids+=($!)
for _ in $(seq 300); do curl -s "$S/mgr/status" >/dev/null && break; sleep 0.2; done

# Traders, with the first one's own public keys as the member's keys (in soft mode a trader's keys
# are named by its id).
for i in 1 2 3 4 5; do
  post /api/generateKey "{\"id\":\"T100$i\"}"
  post /mgr/addTrader "{\"name\":\"T100$i\",\"index\":\"K000$i\"}"
done
info=$(curl -s -X POST "$S/api/info" -d '{"id":"T1001"}')
post /mgr/cert "{\"signPubkey\":\"$(field signPubkey <<<"$info")\",\"encPubkey\":\"$(field encPubkey <<<"$info")\"}"

# Cipher machines: with the emulator the first one is started and answers.
if [ -n "$zelsim" ]; then
  (cd "$work" && exec "${runner[@]}" "$zelsim" --port 0 --port-file zelsim.port --key-file zelsim.keys --quiet) &
  pids+=($!)
  for _ in $(seq 150); do [ -s "$work/zelsim.port" ] && break; sleep 0.2; done
  post /mgr/addCdev "{\"manufacturer\":\"zel\",\"ip\":\"127.0.0.1\",\"port\":$(tr -d '\r\n' <"$work/zelsim.port"),\"mode\":0}"
else
  post /mgr/addCdev '{"manufacturer":"zel","ip":"127.0.0.1","port":8008,"mode":0}'
fi
post /mgr/addCdev '{"manufacturer":"zel","ip":"127.0.0.2","port":8008,"mode":0}'
post /mgr/addCdev '{"manufacturer":"zel","ip":"127.0.0.3","port":8018,"mode":0}'
if [ -n "$zelsim" ]; then
  post /mgr/mode '{"mode":0}'
  # Started, stopped and started again: the alarm list gets its "Up" and "Down" entries.
  post /mgr/StartCdev '{"id":1}'
  post /mgr/stopCdev '{"id":1}'
  post /mgr/StartCdev '{"id":1}'
fi

window=$(xdotool search --sync --name '配置中心' | head -n 1)
xdotool windowmove "$window" 0 0
# The navigation buttons, top to bottom, and the file each page goes to.
pages=(status trader jmjmanager certmanager)
for i in 0 1 2 3; do
  xdotool mousemove --window "$window" 100 $((98 + 52 * i)) click 1
  sleep 1.5
  import -window "$window" "$out/${pages[$i]}$suffix.png"
done
# The console ends its service as it ends; the display must outlive it for that. On Windows it is
# asked as an operator asks it, by closing its window (taskkill without /F sends WM_CLOSE).
if [ -n "$suffix" ]; then
  "${runner[@]}" taskkill /IM velconsole.exe >/dev/null 2>&1 || true
else
  kill -INT "${pids[1]}"
fi
wait "${pids[1]}" || true
