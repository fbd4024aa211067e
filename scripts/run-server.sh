#!/usr/bin/env bash
# Installs the packages, builds UlServer in Release and starts it in client mode
# in the foreground (Ctrl+C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DULS_BUILD_TESTS=OFF -DULS_BUILD_BENCH=OFF
cmake --build build/release --target UlServer uls-simprobe -j"$(nproc)"
# Without a probe on this machine the server meets a simulated one on the simulated USB bus
# (docs/usb-probes.md); ULS_USB=ftdi uses the FT600 library and the real probe instead.
export ULS_USB="${ULS_USB:-sim}"
exec ./build/release/app/UlServer "$@"
