#!/usr/bin/env bash
# Installs the packages, builds everything (the benchmarks too) with AddressSanitizer and
# UndefinedBehaviorSanitizer, warnings failing the build, and runs every test with ctest, the
# format check (scripts/check-format.sh) among them (the benchmarks only answer their --help or
# list their cases there).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULS_SANITIZE=ON -DULS_BUILD_BENCH=ON -DULS_WERROR=ON
cmake --build build/test -j"$(nproc)"
cd build/test
ctest --output-on-failure -j"$(nproc)" --timeout 900
