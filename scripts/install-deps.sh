#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need (clang-format, version 14 on
# Debian 12, for the format check scripts/check-format.sh).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential cmake ninja-build pkg-config \
  qtbase5-dev libqt5opengl5-dev \
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler \
  zlib1g-dev libgmp-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  tcl clang-format
