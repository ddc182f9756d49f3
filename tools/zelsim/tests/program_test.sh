#!/usr/bin/env bash
# The zelsim program: --help, start on an ephemeral port with a port file, answer, stop on SIGTERM.
set -euo pipefail
sim=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$sim" --help | grep -q -- "--port-file"
if "$sim" --fault nonsense 2>/dev/null; then echo "bad --fault accepted"; exit 1; fi

"$sim" --port 0 --port-file "$dir/port" --key-file "$dir/keys" >"$dir/out" &
pid=$!
for _ in $(seq 1 100); do [ -s "$dir/port" ] && break; sleep 0.05; done
port=$(cat "$dir/port")
[ -n "$port" ] || { echo "no port file"; kill "$pid"; exit 1; }
grep -q "zelsim listening on 127.0.0.1:$port" "$dir/out"

# A heartbeat: 00 0A, six zeros, serial 00 01, 80 01; the answer ends in 80 02 00 00.
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf '\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x01\x80\x01' >&3
reply=$(head -c 14 <&3 | od -An -tx1 | tr -d ' \n')
exec 3>&-
[ "$reply" = "000c000000000000000180020000" ] || { echo "unexpected reply $reply"; kill "$pid"; exit 1; }

kill -TERM "$pid"
wait "$pid"
grep -q "^master " "$dir/keys"
echo "zelsim program: ok"
