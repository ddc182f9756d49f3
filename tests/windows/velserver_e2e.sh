#!/usr/bin/env bash
# The Windows build end to end: velserver.exe from the Windows run tree, under Wine, in a working
# tree of its own, serving on 127.0.0.1. Everything it answers is checked here on the Linux side
# with OpenSSL's command-line tool.
#
#   velserver_e2e.sh <Windows run tree> <command that runs a Windows program...>
#
#   1. soft mode: a trader's keys generated, a message signed; the signature verifies against the
#      trader's public key, and not for another message;
#   2. cipher-machine mode against zelsim.exe (the emulated machine, also under Wine): the machine
#      added and started through the management API, a hash equal to OpenSSL's SM3, a signature
#      with the trader's label that verifies against the public half of the key OpenSSL made and
#      the machine holds for the label.
set -euo pipefail
tree=$(realpath "$1")
shift
runner=("$@")
# shellcheck source=e2e_common.sh
. "$(dirname "$0")/e2e_common.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/vel-windows-e2e.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do stop_program "$pid"; done
  rm -rf "$work"
}
trap cleanup EXIT

# A working tree like an installation: home/ with the programs and plug-ins the install laid out,
# the default settings and the given port; vel_api/ beside it.
make_tree() {
  local dir=$1 port=$2
  mkdir -p "$dir"
  cp -a "$tree/home" "$tree/vel_api" "$dir/"
  cp "$dir/home/defaults/properties.conf" "$dir/home/defaults/alarms.conf" "$dir/home/"
  sed -i "s/^port=.*/port=$port/" "$dir/home/properties.conf"
}

set_setting() {
  local file=$1 section=$2 key=$3 value=$4
  awk -v s="[$section]" -v k="$key" -v v="$value" '
    $0 == s { inside = 1; print; next }
    /^\[/ { inside = 0 }
    inside && index($0, k "=") == 1 { print k "=" v; next }
    { print }' "$file" >"$file.new"
  mv "$file.new" "$file"
}

start_service() {
  local dir=$1 port=$2
  (cd "$dir/home" && exec "${runner[@]}" velserver/velserver.exe >"$dir/stdout.txt" 2>&1) &
  pids+=($!)
  wait_for_port "$port" || fail "velserver.exe did not listen on port $port (see $dir/stdout.txt)"
}

echo "== soft mode"
port=$(free_port)
make_tree "$work/soft" "$port"
start_service "$work/soft" "$port"
expect_status "$(post "$port" /api/generateKey '{"id":"T0001"}')" 200 "generateKey"
expect_status "$(post "$port" /mgr/addTrader '{"name":"T0001","index":"T0001"}')" 200 "addTrader"
info=$(post "$port" /api/info '{"id":"T0001"}')
expect_status "$info" 200 "info"
pubkey=$(printf '%s' "$info" | member signPubkey)
[ ${#pubkey} -eq 136 ] || fail "signPubkey is not 136 characters: $info"
message='buy 600000 100@10.00'
answer=$(post "$port" /api/sign "{\"id\":\"T0001\",\"data\":\"$message\"}")
expect_status "$answer" 200 "sign"
signature=$(printf '%s' "$answer" | member data)
key_from_text "$pubkey" "$work/soft/key.der"
sm2_verify "$work/soft/key.der" "$message" "$signature" || fail "OpenSSL does not verify the soft-mode signature"
! sm2_verify "$work/soft/key.der" "$message." "$signature" || fail "the signature verifies for another message"
[ -s "$work/soft/home/softkey/T0001/signkeys" ] || fail "no key file in the key store"
grep -q $'\r$' "$work/soft/home/velserver.log" || fail "velserver.log lines do not end in CR LF"
echo "soft mode: key generated, signature verified by OpenSSL"

echo "== cipher-machine mode against zelsim.exe"
mkdir -p "$work/machine"
# The machine holds a signing key that OpenSSL made for the label, so that OpenSSL alone knows
# which public key the signature must verify against.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out "$work/machine/label.pem" 2>/dev/null
openssl pkey -in "$work/machine/label.pem" -pubout -outform DER -out "$work/machine/label.der"
private=$(openssl pkey -in "$work/machine/label.pem" -text -noout |
  awk '/^priv:/ { on = 1; next } /^[a-zA-Z]/ { on = 0 } on' | tr -d ' :\n')
private=$(printf '%064s' "${private: -64}" | tr ' ' 0)
printf 'key T001 000 %s\n' "$private" >"$work/machine/machine.keys"
(cd "$work/machine" && exec "${runner[@]}" "$tree/bin/zelsim.exe" --host 127.0.0.1 --port 0 \
   --port-file port.txt --key-file machine.keys --quiet >stdout.txt 2>&1) &
pids+=($!)
for _ in $(seq 300); do [ -s "$work/machine/port.txt" ] && break; sleep 0.1; done
machine_port=$(tr -d '\r\n' <"$work/machine/port.txt" 2>/dev/null || true)
[ -n "$machine_port" ] || fail "zelsim.exe did not start (see $work/machine/stdout.txt)"

port=$(free_port)
make_tree "$work/hard" "$port"
set_setting "$work/hard/home/properties.conf" SERVER mode 0
set_setting "$work/hard/home/properties.conf" CDEV manufacturer zel
start_service "$work/hard" "$port"
expect_status "$(post "$port" /mgr/addCdev \
  "{\"manufacturer\":\"zel\",\"ip\":\"127.0.0.1\",\"port\":$machine_port,\"mode\":0}")" 200 "addCdev"
expect_status "$(post "$port" /mgr/StartCdev '{"id":1}')" 200 "StartCdev"
expect_status "$(post "$port" /mgr/addTrader '{"name":"trader1","index":"T001"}')" 200 "addTrader"

answer=$(post "$port" /api/hash '{"data":"abc"}')
expect_status "$answer" 200 "hash"
hash=$(printf '%s' "$answer" | member data | openssl base64 -d -A | od -An -tx1 | tr -d ' \n')
want=$(printf 'abc' | openssl dgst -sm3 -binary | od -An -tx1 | tr -d ' \n')
[ "$hash" = "$want" ] || fail "SM3 of abc on the machine is $hash, OpenSSL says $want"

message='{"order":"600000","qty":100}'
answer=$(post "$port" /api/sign "{\"id\":\"trader1\",\"data\":$(printf '%s' "$message" | sed 's/["\\]/\\&/g; s/^/"/; s/$/"/')}")
expect_status "$answer" 200 "sign on the machine"
signature=$(printf '%s' "$answer" | member data)
sm2_verify "$work/machine/label.der" "$message" "$signature" || fail "OpenSSL does not verify the machine's signature"
! sm2_verify "$work/machine/label.der" "$message " "$signature" || fail "the signature verifies for another message"
info=$(post "$port" /api/info '{"id":"trader1"}')
expect_status "$info" 200 "info"
[ "$(printf '%s' "$info" | member mode)" = "hard" ] || fail "the service does not report the machine: $info"
echo "cipher-machine mode: hash equals OpenSSL's SM3, signature verified by OpenSSL"
echo "velserver.exe end to end: passed"
