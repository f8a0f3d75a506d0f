#!/usr/bin/env bash
# Configures and builds the project.
#   scripts/build.sh release   -> build/release (optimised; launcher, tools, benchmarks)
#   scripts/build.sh sanitize  -> build/sanitize (ASan + UBSan, warnings are errors; tests)
#   scripts/build.sh generator [TARGET...] -> build/generator: CMake's default generator (Unix
#                              Makefiles) instead of Ninja, building only the given targets
#                              (by default the translation catalogue, the one step whose output
#                              folder Ninja creates by itself and Make does not)
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
case "$kind" in
  release)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=ON >/dev/null ;;
  sanitize)
    cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON \
      -DORVANE_WERROR=ON -DORVANE_BUILD_BENCH=OFF >/dev/null ;;
  generator)
    shift
    cmake -S . -B build/generator -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_BENCH=OFF >/dev/null
    targets=("${@:-orvane_translations}")
    for target in "${targets[@]}"; do
      cmake --build build/generator --target "$target" -j "$(nproc)"
    done
    exit 0 ;;
  *) echo "usage: $0 release|sanitize|generator [TARGET...]" >&2; exit 2 ;;
esac
cmake --build "build/$kind" -j "$(nproc)"
