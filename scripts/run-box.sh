#!/usr/bin/env bash
# Installs the packages, builds the box's program UlServerBox in Release and starts it in box
# mode in the foreground, on two simulated boards and the network-settings stand-in
# (Ctrl+C stops both).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DULS_BUILD_TESTS=OFF -DULS_BUILD_BENCH=OFF
cmake --build build/release --target UlServerBox simbox_root netsettings_standin -j"$(nproc)"

data="${XDG_DATA_HOME:-$HOME/.local/share}/UlServer"
# The application folder is named by the version of project(), as the build wrote it.
version=$(sed -n 's/^constexpr char kVelVersion\[\] = "\(.*\)";$/\1/p' build/release/base/VelVersion.h)
[ -n "$version" ] || { echo "no version in build/release/base/VelVersion.h" >&2; exit 1; }
cfg="$data/halvern/$version/cfg"
root="${ULS_XDMA_ROOT:-$data/simbox}"
mkdir -p "$cfg"
# The box's own files, made once; edit them to change the box.
[ -f "$cfg/NameAndSerial.cfg" ] || printf 'Karvo\n0001\n' > "$cfg/NameAndSerial.cfg"
[ -f "$cfg/Nics.cfg" ] || printf 'lo\n' > "$cfg/Nics.cfg"
[ -f "$cfg/PciSlots.cfg" ] || printf '01:00.0 1\n02:00.0 2\n' > "$cfg/PciSlots.cfg"
[ -f "$cfg/StartUp.cfg" ] || cat > "$cfg/StartUp.cfg" <<'CFG'
<!DOCTYPE StartUp>
<Root id="7331a7ce-cc48-11ec-9d64-0242ac120002">
 <PciSlot bus="01:00.0" slot="1"><Fpga/></PciSlot>
 <PciSlot bus="02:00.0" slot="2"><Fpga/></PciSlot>
</Root>
CFG
./build/release/platform/xdma/simbox_root "$root" 0:01:00.0 1:02:00.0:units=2

./build/release/platform/netsettings/netsettings_standin lo=127.0.0.1,255.0.0.0,0.0.0.0 &
standin=$!
trap 'kill "$standin" 2>/dev/null || true' EXIT
ULS_XDMA_ROOT="$root" ./build/release/app/UlServerBox "$@"
