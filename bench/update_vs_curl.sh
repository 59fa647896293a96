#!/usr/bin/env bash
# A self-update of a 32 MiB build in 1 MiB pieces over loopback, timed from
# the first request to the staged build verified and in place, against curl
# fetching the same files from the same server in one run. Extra arguments
# go to the program (--size-mib N, --piece-mib N, --runs N).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset native >/dev/null
cmake --build --preset native --target dadude-update-bench -j2 >/dev/null
exec build/native/bench/dadude-update-bench "$@"
