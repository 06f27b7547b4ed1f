#!/usr/bin/env bash
# Builds the Debian package, installs it with dpkg, converts the bundled
# sample with the installed program and shows its manual page once.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh dpkg-dev file groff man-db
dir=build-package
cmake -S . -B "$dir" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$dir" -j "$(nproc)"
(cd "$dir" && cpack -G DEB)
deb=$(ls "$dir"/vmconvrt_*.deb | head -n 1)
dpkg-deb --info "$deb"
dpkg -i "$deb"

groff -ww -z -man docs/vmconvrt.1 2>&1 | { ! grep .; }
MANPAGER=cat MANWIDTH=80 man vmconvrt | head -n 20

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/house.pic "$work/"
(cd "$work" && /usr/bin/vmconvrt house.pic </dev/null && /usr/bin/vmconvrt house.st </dev/null) >/dev/null
test -s "$work/house.st" && test -s "$work/house.pcc"
echo "installed vmconvrt converted the sample: $(wc -c <"$work/house.pcc") bytes of PCX"
