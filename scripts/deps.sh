#!/usr/bin/env bash
# Installs, only when missing, every Debian package that the builds, tests and
# benchmarks need. Idempotent; run as root on Debian 12.
set -euo pipefail
packages=(
  cmake ninja-build g++ make pkg-config python3 openssl
  googletest libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libcurl4-openssl-dev
  libcli11-dev nlohmann-json3-dev
  clang-14 libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine wine64 xvfb xauth x11-utils fonts-wqy-microhei imagemagick curl osslsigncode nginx squid
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "deps: all present"
