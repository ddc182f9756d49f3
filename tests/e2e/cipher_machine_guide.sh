#!/usr/bin/env bash
# Runs the shell blocks of the cipher-machine guide, as written and in order, against the key
# service and the zelsim programs of the staged run tree, so that the guide cannot tell a user
# anything the service does not do. The service is started first, as scripts/run starts it: in a
# copy of the run tree, on a free port, with the default settings.
#
#   cipher_machine_guide.sh <staged run tree> <docs/cipher-machines.md>
set -euo pipefail
stage=$1
guide=$2

work=$(mktemp -d)
server_pid=
guide_pid=
cleanup() {
  # The guide's own last block stops its machines; a guide that failed half way may have left
  # them running in its process group.
  if [ -n "$guide_pid" ]; then kill -- "-$guide_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

listening() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }
free_port() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 40000))
    if ! listening 127.0.0.1 "$port" && ! listening 127.0.0.2 "$port"; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# A run tree of its own: what the install laid out, without the state of other runs.
cp -a "$stage" "$work/run"
home=$work/run/home
rm -rf "$home"/*.conf "$home"/*.log "$home"/*.log.* "$home"/zlog.log* "$home"/softkey "$work/run/walkthrough"
cp "$home/defaults/properties.conf" "$home/defaults/alarms.conf" "$home/"
port=$(free_port)
sed -i "s/^port=.*/port=$port/" "$home/properties.conf"
grep -qx "port=$port" "$home/properties.conf"

(cd "$home" && exec ./velserver/velserver) &
server_pid=$!
for _ in $(seq 100); do listening 127.0.0.1 "$port" && break; sleep 0.1; done
listening 127.0.0.1 "$port" || { echo "velserver did not start listening on $port" >&2; exit 1; }

# The ```sh blocks, one after another, as one script.
awk '/^```sh$/ { inside = 1; next } /^```/ { if (inside) print ""; inside = 0; next } inside' \
  "$guide" >"$work/guide.sh"
[ -s "$work/guide.sh" ] || { echo "no shell blocks in $guide" >&2; exit 1; }

m1=$(free_port)
m2=$(free_port)
while [ "$m2" = "$m1" ]; do m2=$(free_port); done
cd "$work"
# A session of its own, so that whatever the guide starts can be stopped with it.
VEL_PORT=$port VEL_RUN_DIR=run ZEL_PORT=$m1 ZEL_PORT2=$m2 setsid bash -euo pipefail -x guide.sh &
guide_pid=$!
status=0
wait "$guide_pid" || status=$?
if [ "$status" -ne 0 ]; then
  echo "the guide's shell blocks failed with $status (the trace above shows where)" >&2
  echo "--- velserver.log (last lines)" >&2
  tail -n 40 "$home/velserver.log" >&2 || true
  exit "$status"
fi
echo "the guide's shell blocks ran through"
