#!/usr/bin/env bash
# The Windows installer end to end, under Wine on an X display of its own (Xvfb):
#
#   installer_e2e.sh <vel-setup.exe> <command that runs a Windows program...>
#
#   1. a silent install into a temporary folder: the programs, settings made from the defaults, the
#      Start-menu shortcut and the uninstaller registered for the user;
#   2. the installed console, started from home\ with the desktop's platform plug-in, starts the
#      installed velserver.exe (one, also after several watchdog rounds), which generates a key and
#      signs; OpenSSL verifies the signature here;
#   3. an install over the running programs is refused and changes nothing;
#   4. the console ends when its window is closed (Alt+F4) and ends the service it started;
#   5. a second silent install (an upgrade) leaves the key store, the settings and the log byte for
#      byte as they were;
#   6. the silent uninstall removes the programs, the shortcut and the registration, and leaves
#      those files.
set -euo pipefail
setup=$(realpath "$1")
shift
runner=("$@")
# shellcheck source=e2e_common.sh
. "$(dirname "$0")/e2e_common.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/vel-installer-e2e.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do stop_program "$pid"; done
  # A service the console left behind on a failure would hold ctest's output open.
  for pid in $(servers); do kill -KILL "$pid" 2>/dev/null || true; done
  # The test's own Wine prefix: its server goes with it.
  if [ -n "${wineprefix:-}" ] && [ -d "$wineprefix" ]; then
    WINEPREFIX=$wineprefix "$(command -v wineserver || echo /usr/lib/wine/wineserver)" -k 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

inst="$work/vel"
wininst="Z:${inst//\//\\}"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\vel'

# The velserver.exe processes running from this install. Wine names a process by the command line
# it was started with (the console's is relative), so the install is told by the working directory.
servers() {
  local pid
  for pid in $(pgrep -f 'velserver.velserver\.exe$' || true); do
    [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$inst/home" ] && echo "$pid"
  done
  return 0
}
count() { if [ -z "$1" ]; then echo 0; else wc -l <<<"$1"; fi; }
# Every file of the operator's with its checksum: the key store, the settings and the logs.
operator_files() {
  (cd "$inst/home" && find softkey *.conf *.log -type f -print0 2>/dev/null | sort -z | xargs -0 sha256sum)
}
registered() { "${runner[@]}" reg query "$uninstall_key" >/dev/null 2>&1; }
shortcuts() { find "$wineprefix/drive_c/users" -path '*Start Menu/Programs/*.lnk' 2>/dev/null || true; }

# A Wine prefix of its own, as a fresh user's machine: the installer then finds no earlier install,
# and the console's windows go to this test's display, not to one a desktop of the shared prefix
# (kept up by the other Windows tests) was started on.
wineprefix=$work/prefix
fresh=()
for word in "${runner[@]}"; do
  case $word in WINEPREFIX=*) fresh+=("WINEPREFIX=$wineprefix") ;; *) fresh+=("$word") ;; esac
done
runner=(env WINEPREFIX="$wineprefix" "${fresh[@]}")

# An X display of our own, for the console's windows.
for _ in $(seq 50); do
  display=$((100 + RANDOM % 400))
  [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"

echo "== silent install into $wininst"
"${runner[@]}" "$setup" /S "/D=$wininst" || fail "the silent install failed ($?)"
for f in home/velconsole.exe home/velserver/velserver.exe home/libzel_adapter.dll vel_api/libvel_api.dll \
         uninstall.exe home/properties.conf home/alarms.conf; do
  [ -s "$inst/$f" ] || fail "the install has no $f"
done
cmp -s "$inst/home/properties.conf" "$inst/home/defaults/properties.conf" ||
  fail "properties.conf is not the default one"
registered || fail "no uninstaller registered under $uninstall_key"
[ -n "$(shortcuts)" ] || fail "no Start-menu shortcut"
for f in "$inst"/home/*.exe "$inst"/home/velserver/*.exe "$inst"/home/*.dll "$inst"/vel_api/*.dll; do
  if x86_64-w64-mingw32-objdump -p "$f" | awk '/DLL Name:/ { print tolower($3) }' |
     grep -vqE '^(kernel32|ws2_32|iphlpapi|advapi32|user32|msvcrt|gdi32|ole32|oleaut32|shell32|comdlg32|imm32|winmm|uxtheme|dwmapi|version|netapi32|userenv|wtsapi32|mpr|rpcrt4|crypt32|secur32|shlwapi|setupapi|winspool\.drv|derkit|zelapi|dnsapi|d3d9|dxgi|d3d11|d2d1|dwrite|comctl32|bcrypt)\.dll$'; then
    fail "$f imports a DLL that is neither Windows' own nor the install's"
  fi
done
echo "installed: programs, settings from the defaults, shortcut, uninstaller"

echo "== the installed console starts the installed service"
port=$(free_port)
sed -i "s/^port=.*/port=$port/" "$inst/home/properties.conf"
(cd "$inst/home" && exec "${runner[@]}" velconsole.exe >"$work/console.txt" 2>&1) &
console=$!
pids+=("$console")
wait_for_port "$port" || fail "the console did not start velserver.exe on port $port"
[ "$(count "$(servers)")" -eq 1 ] || fail "not exactly one velserver.exe: $(servers)"
# Two watchdog rounds with the port open start nothing more.
sleep 7
[ "$(count "$(servers)")" -eq 1 ] || fail "the console started another velserver.exe: $(servers)"

expect_status "$(post "$port" /api/generateKey '{"id":"T0001"}')" 200 "generateKey"
expect_status "$(post "$port" /mgr/addTrader '{"name":"T0001","index":"T0001"}')" 200 "addTrader"
info=$(post "$port" /api/info '{"id":"T0001"}')
expect_status "$info" 200 "info"
pubkey=$(printf '%s' "$info" | member signPubkey)
message='buy 600000 100@10.00'
answer=$(post "$port" /api/sign "{\"id\":\"T0001\",\"data\":\"$message\"}")
expect_status "$answer" 200 "sign"
key_from_text "$pubkey" "$work/key.der"
sm2_verify "$work/key.der" "$message" "$(printf '%s' "$answer" | member data)" ||
  fail "OpenSSL does not verify the signature of the installed service"
echo "the console started one velserver.exe; key generated, signature verified by OpenSSL"

echo "== an install over running programs is refused"
before=$(operator_files)
set +e
"${runner[@]}" "$setup" /S "/D=$wininst"
rc=$?
set -e
[ "$rc" -ne 0 ] || fail "an install over the running console reported success"
[ "$(operator_files)" = "$before" ] || fail "the refused install changed the operator's files"
echo "refused with exit code $rc"

echo "== the console ends, and with it the service it started"
# As an operator closes it: Alt+F4 on its window (Wine turns it into WM_CLOSE). The window is found
# by this console's process, not by its name, which other consoles may share. A message box of the
# console's (a slow answer on a loaded machine) takes the first request, as it would an operator's
# key press: the request is repeated every few seconds.
for i in $(seq 200); do
  kill -0 "$console" 2>/dev/null || break
  if [ $((i % 40)) -eq 1 ]; then
    for window in $(xdotool search --pid "$console" 2>/dev/null || true); do
      xdotool windowfocus "$window" 2>/dev/null && xdotool key alt+F4 2>/dev/null || true
    done
  fi
  sleep 0.1
done
! kill -0 "$console" 2>/dev/null || fail "the console did not end when its window was closed: $(cat "$work/console.txt")"
wait "$console" || fail "the console ended with $?"
for _ in $(seq 50); do [ "$(count "$(servers)")" -eq 0 ] && break; sleep 0.1; done
[ "$(count "$(servers)")" -eq 0 ] || fail "velserver.exe outlived the console"
! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "the port is still open"
echo "console and service ended"

echo "== an upgrade keeps the operator's files"
before=$(operator_files)
grep -q "softkey/T0001/signkeys" <<<"$before" || fail "no key file to keep"
"${runner[@]}" "$setup" /S "/D=$wininst" || fail "the second silent install failed ($?)"
[ "$(operator_files)" = "$before" ] || fail "the second install changed the operator's files"
echo "key store, settings and log unchanged"

echo "== the silent uninstall removes the programs and keeps the operator's files"
"${runner[@]}" "$inst/uninstall.exe" /S || fail "the silent uninstall failed ($?)"
# The uninstaller runs on from a copy of itself in the temporary folder.
for _ in $(seq 300); do [ -e "$inst/uninstall.exe" ] || [ -e "$inst/home/velconsole.exe" ] || break; sleep 0.1; done
left=$(find "$inst" -type f \( -name '*.exe' -o -name '*.dll' \) )
[ -z "$left" ] || fail "programs left after the uninstall: $left"
[ ! -e "$inst/home/defaults" ] || fail "the defaults are left after the uninstall"
[ "$(operator_files)" = "$before" ] || fail "the uninstall changed the operator's files"
! registered || fail "the uninstaller is still registered"
[ -z "$(shortcuts)" ] || fail "the Start-menu shortcut is left: $(shortcuts)"
echo "programs removed; key store, settings and log kept"
echo "installer end to end: passed"
