#!/bin/sh
# Compiles, links and runs uses_<package>.c for each package against the installed tree alone:
# pkg-config sees only the tree's own .pc files, and the program gets no other include or
# library path.
# usage: link_installed.sh <tree> <cc> <extra cflags> <work dir> <source dir> <package>...
set -eu
tree=$1 cc=$2 extra=$3 work=$4 src=$5
shift 5
PKG_CONFIG_PATH="$tree/lib/pkgconfig"
PKG_CONFIG_LIBDIR="$tree/lib/pkgconfig"
export PKG_CONFIG_PATH PKG_CONFIG_LIBDIR
mkdir -p "$work"
for pkg in "$@"; do
  cflags=$(pkg-config --cflags "$pkg")
  libs=$(pkg-config --libs "$pkg")
  libdir=$(pkg-config --variable=libdir "$pkg")
  echo "$pkg: $cflags $libs"
  # $extra, $cflags and $libs are lists of flags: split on purpose.
  # shellcheck disable=SC2086
  "$cc" -std=c11 -Wall -Wextra -Werror $extra $cflags -o "$work/uses_$pkg" "$src/uses_$pkg.c" $libs
  LD_LIBRARY_PATH="$libdir" "$work/uses_$pkg"
done
