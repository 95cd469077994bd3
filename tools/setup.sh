#!/bin/sh
# Installs the Debian packages Ostrel needs to build and test, when any is missing.
set -e
PKGS="cmake g++ make python3 libgtest-dev libgmock-dev libbenchmark-dev tmux nlohmann-json3-dev libunicorn-dev libpng-dev libsdl2-dev imagemagick libasound2-dev flac sox pocketsphinx pocketsphinx-en-us lrzsz"
[ "$CI" = "true" ] && PKGS="$PKGS clang libclang-rt-14-dev gcc-arm-none-eabi" # CI also compiles with clang, warnings as errors, fuzzes, and rebuilds the machine-code test routines
[ -n "$OSTREL_EXTRA_PKGS" ] && PKGS="$PKGS $OSTREL_EXTRA_PKGS"
# The chip job (tools/chip-build, tools/chip-test): the Arm cross toolchain and the emulator.
# Large (about 410 MB), so only when asked for.
[ "$OSTREL_CHIP" = "1" ] && PKGS="$PKGS gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm"
# The peer interpreters bench/compare.py measures against; only when asked for.
[ "$OSTREL_BENCH_PEERS" = "1" ] && PKGS="$PKGS yabasic brandy valgrind"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq $missing
