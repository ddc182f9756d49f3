# What the Windows end-to-end tests share: failing with the service's last log lines, stopping a
# Windows program under Wine, loopback ports, requests to the service and reading its answers, and
# checking an SM2 signature with OpenSSL on the Linux side. The including script sets work, its
# temporary directory.

fail() {
  echo "FAILED: $*" >&2
  for log in "$work"/*/home/velserver.log; do
    [ -e "$log" ] && { echo "--- last lines of $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

# Ctrl+C for a Windows program under Wine (SIGTERM would end Wine without the program's own
# shutdown), then SIGKILL when it has not ended within five seconds.
stop_program() {
  local pid=$1 i
  kill -INT "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  fail "no free loopback port"
}

wait_for_port() {
  local port=$1 i
  for i in $(seq 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# POST body to path; the answer's JSON on stdout.
post() {
  local port=$1 path=$2 body=$3
  curl -sS --max-time 30 -X POST --data-binary "$body" "http://127.0.0.1:$port$path"
}

# The value of a string (or number) member in an answer; nested members are found too.
member() {
  tr -d '\n\t' | sed -n "s/.*\"$1\":[[:space:]]*\"\{0,1\}\([^\",}]*\).*/\1/p"
}

expect_status() {
  local answer=$1 want=$2 what=$3
  local got
  got=$(printf '%s' "$answer" | member status)
  [ "$got" = "$want" ] || fail "$what: status ${got:-none}, expected $want; answer: $answer"
}

# The DER SubjectPublicKeyInfo of a public key given as the service's 136-character text
# (03 42 00 04 || x || y, the BIT STRING already): the id-ecPublicKey and SM2 curve identifiers
# go in front.
key_from_text() {
  printf '%s' "3059301306072a8648ce3d020106082a811ccf5501822d$1" | perl -ne 'print pack("H*", $_)' >"$2"
}

# Verifies a base64 DER SM2 signature over a message with the SM2 user ID the service signs with,
# against a DER public key.
sm2_verify() {
  local key=$1 message=$2 signature=$3 dir
  dir=$(mktemp -d "$work/verify.XXXXXX")
  printf '%s' "$message" >"$dir/message"
  printf '%s' "$signature" | openssl base64 -d -A >"$dir/signature"
  openssl pkeyutl -verify -pubin -inkey "$key" -keyform DER -rawin -digest sm3 \
    -pkeyopt distid:1234567812345678 -in "$dir/message" -sigfile "$dir/signature" >/dev/null 2>&1
}
