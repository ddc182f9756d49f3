#!/usr/bin/env bash
# The linkfront program: --help, bad options, an echo and a heartbeat answer over a raw socket,
# --refuse, --close-after, and a stop on SIGTERM (Ctrl+C on Windows).
# Arguments: the command that runs linkfront (an emulator's words first, when it needs one).
set -euo pipefail
front=("$@")
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

"${front[@]}" --help | grep -q -- "--close-after"
if "${front[@]}" --close-after 0 2>/dev/null; then echo "--close-after 0 accepted"; exit 1; fi
if "${front[@]}" --bogus 2>/dev/null; then echo "unknown option accepted"; exit 1; fi

start() {  # start <port file> <args...>: runs linkfront, waits for its port file, sets $port
  local file=$1; shift
  "${front[@]}" --port-file "$file" "$@" >"$file.out" &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$file" ] && break; sleep 0.05; done
  [ -s "$file" ] || { echo "no port file"; exit 1; }
  port=$(cat "$file")
}
hex() { od -An -tx1 | tr -d ' \n'; }

start "$dir/port"
grep -q "linkfront listening on 127.0.0.1:$port" "$dir/port.out"

# A data message of type 0x2a with body "hi" comes back as it was sent.
frame='\x4b\x56\x01\x00\x00\x00\x00\x02\x03\x00\x2a\x00\x00\x00\x00\x00hi'
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf "$frame" >&3
reply=$(head -c 18 <&3 | hex)
[ "$reply" = "4b5601000000000203002a00000000006869" ] || { echo "unexpected echo $reply"; exit 1; }
# A heartbeat frame (flag 1, type 3, control 7) is answered with control 2.
printf '\x4b\x56\x01\x01\x00\x00\x00\x00\x03\x00\x03\x00\x07\x02\x1e\x00' >&3
reply=$(head -c 16 <&3 | hex)
[ "$reply" = "4b560101000000000300030002070000" ] || { echo "unexpected heartbeat answer $reply"; exit 1; }
exec 3>&-

# --close-after 1: the first echo, then the server's end.
start "$dir/cport" --close-after 1
exec 4<>"/dev/tcp/127.0.0.1/$port"
printf "$frame$frame" >&4
reply=$(cat <&4 | hex)
[ "$reply" = "4b5601000000000203002a00000000006869" ] || { echo "unexpected close-after reply $reply"; exit 1; }
exec 4>&-

# --refuse: the port is held, and a connect is refused.
start "$dir/rport" --refuse
grep -q "linkfront refusing on 127.0.0.1:$port" "$dir/rport.out"
if (exec 5<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "connect to --refuse accepted"; exit 1; fi

# Windows has no SIGTERM: a Windows program run by an emulator (Wine) is sent SIGINT, which reaches
# it as Ctrl+C, the stop request it knows.
stop_signal=TERM
if [ ${#front[@]} -gt 1 ]; then stop_signal=INT; fi
kill -"$stop_signal" "${pids[0]}"
wait "${pids[0]}"
echo "linkfront program: ok"
