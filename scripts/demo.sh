#!/usr/bin/env bash
# Builds the converter and converts the bundled sample both ways:
# version 2 to 3.0 (samples/house.pic -> out/house.st), then 3.0 to PCX.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF
cmake --build build -j "$(nproc)" --target vmconvrt
mkdir -p out
rm -f out/house.st out/house.pcc
./build/driver/vmconvrt samples/house.pic out
./build/driver/vmconvrt out/house.st out
ls -l out/house.st out/house.pcc
