#!/bin/sh
# Configures and builds consumer/ against the installed tree with find_package, then runs each
# program. The imported targets carry absolute library paths, so the programs need no
# LD_LIBRARY_PATH: CMake gives them a run path into the tree.
# usage: find_installed.sh <tree> <cmake> <generator> <cc> <extra flags> <work dir> <source dir> <package>...
set -eu
tree=$1 cmake=$2 generator=$3 cc=$4 extra=$5 work=$6 src=$7
shift 7
packages=$(echo "$@" | tr ' ' ';')
rm -rf "$work"
"$cmake" -S "$src/consumer" -B "$work" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" \
  -DCMAKE_PREFIX_PATH="$tree" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DTREE="$tree" -DPACKAGES="$packages"
"$cmake" --build "$work"
for pkg in "$@"; do
  "$work/uses_$pkg"
done
