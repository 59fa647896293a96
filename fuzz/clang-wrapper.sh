#!/usr/bin/env bash
# clang++ for the fuzz build. clang knows no GBK execution character set, so
# -fexec-charset=GBK is dropped (narrow literals stay UTF-8 there, which does
# not matter for finding crashes), and so is -Werror: this build exists to
# run fuzzers, the g++ builds are the ones that keep the warnings at zero.
args=()
for a in "$@"; do
  case "$a" in
    -fexec-charset=GBK|-Werror) ;;
    *) args+=("$a") ;;
  esac
done
exec clang++-14 "${args[@]}"
