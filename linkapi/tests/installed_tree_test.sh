#!/usr/bin/env bash
# Installs the link library's component into a fresh tree, then compiles, links and runs a C
# program with nothing but that tree and pkg-config.
#   installed_tree_test.sh <build dir> <client source> [<C compiler> [<emulator words>...]]
# A Windows build names its cross compiler and the emulator that runs its programs (Wine).
set -euo pipefail
build=$1
client=$2
cc=${3:-cc}
runner=("${@:4}")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

cmake --install "$build" --prefix "$dir/tree" --component linkapi >/dev/null
test -f "$dir/tree/linkapi/include/vel_api.h"
test ! -e "$dir/tree/vel_api"  # never beside the key service's plug-in
export PKG_CONFIG_PATH="$dir/tree/linkapi/pkgconfig"

if [ -f "$dir/tree/linkapi/libvel_api.dll" ]; then
  test -f "$dir/tree/bin/linkfront.exe"
  # Windows finds a program's DLLs in the program's own directory, so the client goes beside it;
  # the GNU linker takes the DLL itself in place of an import library.
  "$cc" -o "$dir/tree/linkapi/client.exe" "$client" $(pkg-config --cflags --libs vel_link_api) 2>"$dir/cc.log" ||
    { cat "$dir/cc.log"; exit 1; }
  (cd "$dir/tree/linkapi" && "${runner[@]}" ./client.exe) | tr -d '\r' | grep -qx "2.0.3"
  echo "installed tree: ok"
  exit 0
fi

test -f "$dir/tree/linkapi/libvel_api.so"
test -x "$dir/tree/bin/linkfront"
# The sanitizer runtime of an instrumented build comes along; a plain build needs nothing more.
extra=()
if nm -D "$dir/tree/linkapi/libvel_api.so" | grep -q " U __asan_init"; then extra=(-fsanitize=address,undefined); fi
if nm -D "$dir/tree/linkapi/libvel_api.so" | grep -q " U __tsan_init"; then extra=(-fsanitize=thread); fi
"$cc" "${extra[@]}" -o "$dir/client" "$client" $(pkg-config --cflags --libs vel_link_api) 2>"$dir/cc.log" || { cat "$dir/cc.log"; exit 1; }
(cd "$dir" && ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 ./client) | grep -qx "2.0.3"
echo "installed tree: ok"
