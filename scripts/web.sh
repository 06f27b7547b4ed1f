#!/usr/bin/env bash
# Builds the library for the web page: the format libraries compiled for
# WebAssembly from Debian's own source packages, then the product through
# web/CMakeLists.txt, then the chain test under node, then the page in
# web/dist (serve it with python3 -m http.server -d web/dist). Whatever is
# already built is kept; a second run downloads nothing.
#   scripts/web.sh           (VMCONVRT_WEB_BUILD=dir to build elsewhere than build-web/,
#                             VMCONVRT_WEB_DIST=dir for the page elsewhere than web/dist/)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${VMCONVRT_WEB_BUILD:-$root/build-web}
dist=${VMCONVRT_WEB_DIST:-$root/web/dist}
prefix=$out/prefix
jobs=8

# The source packages of the libraries the native program uses, at the
# versions bookworm's binary packages have, so that the page writes the
# bytes the program writes. tiff is the one exception: the archive lists
# 4.5.0-6+deb12u5 (the binary on the machines) but does not serve its .dsc
# or Debian tarball, so the page gets deb12u4; of what is built here the
# two differ only in a check of BigTIFF strip sizes on reading.
pins=(zlib=1:1.2.13.dfsg-1 libspng=0.7.3-3 giflib=5.2.1-2.5+deb12u1 libjpeg-turbo=1:2.1.5-2
      tiff=4.5.0-6+deb12u4 libwebp=1.2.4-0.2+deb12u1 libimagequant=2.17.0-1)

# -O2 rather than -Os: the libraries' inner loops (inflate, deflate, LZW)
# are what the page waits for, and -Os would save only 11 KB of the chain
# test's 126 KB of gzipped module, far under the page's budget of 400.
lib_cflags="-O2"

"$root/scripts/deps.sh" emscripten dpkg-dev bzip2 xz-utils
# Debian's emscripten runs its optimiser with the node on the path and
# finds acorn where Debian's node looks by default; a node from elsewhere
# needs to be told.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# The runner of the programs CMake's checks build (libtiff's type sizes):
# emcmake's own passes node an option node 20 no longer takes, and node's
# own fetch, which emscripten's loader prefers, cannot fetch a file path.
node="$(command -v node);--no-experimental-fetch"

mkdir -p "$out/sources" "$out/obj" "$out/logs" "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/stamps"

# A step's output goes to its log, shown only when the step fails (and
# with it the script: set -e holds inside the step).
step_log=""
show_failed_step() {
  local status=$?
  [ $status -ne 0 ] && [ -n "$step_log" ] || return 0
  tail -n 40 "$step_log" >&2
  echo "web.sh: failed; the whole output is in $step_log" >&2
}
trap show_failed_step EXIT
logged() {
  step_log=$out/logs/$1.log
  shift
  "$@" >"$step_log" 2>&1
  step_log=""
}

# ---- Sources ----

upstream_version() { local v=${1#*:}; echo "${v%-*}"; }  # 1:1.2.13.dfsg-1 -> 1.2.13.dfsg
dsc_of() { local pin=$1 v=${1#*=}; echo "$out/sources/${pin%%=*}_${v#*:}.dsc"; }
tree_of() { local pin=$1; echo "$out/sources/${pin%%=*}-$(upstream_version "${pin#*=}")"; }

# A deb-src entry for every Debian entry of the machine's own sources
# (deb822 stanzas and one-line entries alike), in an apt state of our own:
# the machine's sources and lists stay as they are.
write_source_entries() {
  local codename
  # shellcheck source=/dev/null
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  local sources=()
  [ -d /etc/apt/sources.list.d ] && sources=(/etc/apt/sources.list.d/*.sources)
  for file in "${sources[@]}"; do
    [ -f "$file" ] || continue
    awk -v RS= -v ORS='\n\n' -v codename="$codename" '
      /(^|\n)Enabled:[ \t]*no/ { next }
      /(^|\n)Types:[^\n]*deb([ \t]|\n|$)/ && match($0, "(^|\n)Suites:[ \t]*" codename) {
        sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file"
  done > "$1/sources.list.d/debian-src.sources"
  local lists=()
  [ -f /etc/apt/sources.list ] && lists+=(/etc/apt/sources.list)
  [ -d /etc/apt/sources.list.d ] && lists+=(/etc/apt/sources.list.d/*.list)
  for file in "${lists[@]}"; do
    [ -f "$file" ] || continue
    awk -v codename="$codename" '
      $1 == "deb" { for (i = 2; i <= NF; ++i) if ($i !~ /^\[/ && $i !~ /\]$/ && $i !~ /=/) break
                    if ($(i + 1) ~ "^" codename) { $1 = "deb-src"; print } }' "$file"
  done > "$1/sources.list.d/debian-src.list"
  if [ ! -s "$1/sources.list.d/debian-src.sources" ] && [ ! -s "$1/sources.list.d/debian-src.list" ]; then
    echo "web.sh: no Debian $codename entry in /etc/apt to form a deb-src entry from" >&2
    exit 1
  fi
}

fetch_sources() {
  local missing=()
  for pin in "${pins[@]}"; do [ -f "$(dsc_of "$pin")" ] || missing+=("$pin"); done
  [ ${#missing[@]} -eq 0 ] && return
  local apt=$out/apt
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
  write_source_entries "$apt"
  # Our own lists and cache; the downloads go to a directory _apt cannot
  # write, so they are made as root, as apt-get source does for root anyway.
  local options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/sources.list.d"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
                 -o APT::Sandbox::User=root -o Acquire::Retries=3)
  logged apt-update apt-get "${options[@]}" update
  if ! (cd "$out/sources" && apt-get "${options[@]}" -qq source --download-only "${missing[@]}"); then
    echo "web.sh: could not download ${missing[*]}: a version no longer in the archive needs its pin updated" >&2
    exit 1
  fi
}

# dpkg-source applies Debian's patches; the tree appears whole or not at all.
unpack() {
  local tree
  tree=$(tree_of "$1")
  [ -d "$tree" ] && return
  rm -rf "$tree.part"
  # There is no Debian keyring for the signatures: apt has checked the
  # .dsc against the archive's signed index, and dpkg-source checks the
  # tarballs against the .dsc.
  logged "unpack-${1%%=*}" dpkg-source -x "$(dsc_of "$1")" "$tree.part"
  mv "$tree.part" "$tree"
}

# ---- Libraries ----

# A library is built again only when its pin, its flags or its build
# function below change.
stamp_of() { echo "$prefix/stamps/${1%%=*}"; }
builder_of() { local name=${1%%=*}; echo "build_${name//-/_}"; }
recipe_of() { echo "$1 $lib_cflags $(declare -f "$(builder_of "$1")" | md5sum | cut -c1-16)"; }
built() { [ -f "$(stamp_of "$1")" ] && [ "$(cat "$(stamp_of "$1")")" = "$(recipe_of "$1")" ]; }
mark_built() { recipe_of "$1" > "$(stamp_of "$1")"; }

# A pkg-config file in the prefix, where the product's CMake lists look:
# its name, description, version, libraries and the modules it needs.
write_pc() {
  cat > "$prefix/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: $1
Description: $2
Version: $3
${5:+Requires.private: $5
}Libs: -L\${libdir} $4
Cflags: -I\${includedir}
EOF
}

# Its own configure and Makefile, static only: libspng's and libtiff's
# Deflate need nothing more, and the gz* file routines are never linked in.
build_zlib() {
  local obj=$out/obj/zlib
  rm -rf "$obj" && mkdir -p "$obj"
  (cd "$obj" && CFLAGS="$lib_cflags" emconfigure "$1/configure" --static --prefix="$prefix" &&
     emmake make -j"$jobs" libz.a && make install)
}

# One C file. Compiled directly: its CMake list builds a shared library and
# examples too and installs its pkg-config file as libspng.pc, where the
# product's png folder asks for spng, as Debian's build installs it. On
# WebAssembly it takes its portable filters (no SSE or NEON).
build_libspng() {
  local obj=$out/obj/libspng
  rm -rf "$obj" && mkdir -p "$obj"
  emcc $lib_cflags -std=c99 -I"$prefix/include" -c "$1/spng/spng.c" -o "$obj/spng.o"
  rm -f "$prefix/lib/libspng.a"
  emar rcs "$prefix/lib/libspng.a" "$obj/spng.o"
  cp "$1/spng/spng.h" "$prefix/include/"
  write_pc spng "PNG decoding and encoding library" 0.7.3 -lspng zlib
}

# The library's own sources as its Makefile lists them, without the
# utilities and the shared library its Makefile builds along with it.
build_giflib() {
  local obj=$out/obj/giflib
  rm -rf "$obj" && mkdir -p "$obj"
  local file objects=()
  for file in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    emcc $lib_cflags -std=gnu99 -c "$1/$file.c" -o "$obj/$file.o"
    objects+=("$obj/$file.o")
  done
  rm -f "$prefix/lib/libgif.a"
  emar rcs "$prefix/lib/libgif.a" "${objects[@]}"
  cp "$1/gif_lib.h" "$prefix/include/"
}

# Every codec libtiff has is registered in its codec table and so linked
# in: only those a TIFF from another program is likely to use are built.
# PackBits is what the program writes; LZW and Deflate are the usual
# others (Deflate through the zlib above), CCITT fax is the bilevel one
# (15 KB of the gzipped module: its state tables are 100 KB before
# compression), JPEG and old JPEG those of photographs and scans, through
# the libjpeg above, built before it (33 KB: libjpeg's compressor comes
# with them). No WebP (libtiff's needs libwebp's encoder), ZSTD, LZMA,
# JBIG, LERC, libdeflate or PixarLog (libraries the page does not carry,
# or floating point), nor ThunderScan, NeXT, LogLuv or MDI; no tools,
# tests, contrib, docs or C++ streams.
build_tiff() {
  local obj=$out/obj/tiff
  rm -rf "$obj"
  emcmake cmake -S "$1" -B "$obj" -G Ninja -Wno-dev -DCMAKE_CROSSCOMPILING_EMULATOR="$node" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$lib_cflags -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dtiff-opengl=OFF \
    -Dcxx=OFF -Dld-version-script=OFF -Dsphinx=OFF \
    -Dzlib=ON -Dlibdeflate=OFF -Dpixarlog=OFF -Djpeg=ON -Dold-jpeg=ON -Djbig=OFF -Dlerc=OFF \
    -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF \
    -Dccitt=ON -Dpackbits=ON -Dlzw=ON -Dthunder=OFF -Dnext=OFF -Dlogluv=OFF -Dmdi=OFF
  ninja -C "$obj" -j"$jobs" install
}

# libjpeg as Debian builds it, less arithmetic encoding (the reader only
# decodes, and the linker leaves the compressor out). Its SIMD is x86 or
# Arm assembly, which WebAssembly has not: the C routines of the slow
# integer IDCT, fancy upsampling and colour conversion the reader uses
# give the same bytes. No TurboJPEG API, no programs: the static library
# alone is built.
build_libjpeg_turbo() {
  local obj=$out/obj/libjpeg-turbo
  rm -rf "$obj"
  # Its list makes a release build's -O2 an -O3: the flags go in before it.
  emcmake cmake -S "$1" -B "$obj" -G Ninja -Wno-dev -DCMAKE_CROSSCOMPILING_EMULATOR="$node" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$lib_cflags" -DCMAKE_C_FLAGS_RELEASE="-DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF -DWITH_ARITH_ENC=OFF -DWITH_ARITH_DEC=ON
  ninja -C "$obj" -j"$jobs" jpeg-static
  cp "$obj/libjpeg.a" "$prefix/lib/"
  cp "$obj/jconfig.h" "$1/jpeglib.h" "$1/jmorecfg.h" "$1/jerror.h" "$prefix/include/"
  cp "$obj/pkgscripts/libjpeg.pc" "$prefix/lib/pkgconfig/"
}

# libwebp's decoder half (libwebpdecoder: no encoder, no sharp YUV) and
# the demuxer over it, whose animation decoder reads the frames; libwebp's
# own CMake list, building those two only. No threads: the decoder uses
# none unless asked, and -pthread would make the module's memory shared.
# No SIMD: the plain C filters, upsampling and colour conversion decode
# to the same bytes as the SSE2 ones.
build_libwebp() {
  local obj=$out/obj/libwebp
  rm -rf "$obj"
  emcmake cmake -S "$1" -B "$obj" -G Ninja -Wno-dev -DCMAKE_CROSSCOMPILING_EMULATOR="$node" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$lib_cflags -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DCMAKE_OPTIMIZE_DEPENDENCIES=ON \
    -DWEBP_ENABLE_SIMD=OFF -DWEBP_USE_THREAD=OFF -DWEBP_NEAR_LOSSLESS=OFF \
    -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
    -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
  ninja -C "$obj" -j"$jobs" webpdecoder webpdemux
  cp "$obj/libwebpdecoder.a" "$obj/libwebpdemux.a" "$prefix/lib/"
  mkdir -p "$prefix/include/webp"
  cp "$1"/src/webp/{decode,demux,mux_types,types}.h "$prefix/include/webp/"
  # The names the product's webp folder asks pkg-config for.
  write_pc libwebp "WebP decoding (libwebpdecoder)" 1.2.4 -lwebpdecoder
  write_pc libwebpdemux "WebP demuxing and animation decoding" 1.2.4 -lwebpdemux libwebp
}

# Its seven C files, compiled directly as giflib's are (its configure
# writes a Makefile for gcc). Without OpenMP, which WebAssembly has not:
# the program pins libimagequant to one thread, so that the palette is
# the same either way (web/one_thread.c stands in for the two OpenMP
# calls). Without SSE, whose colour difference adds the channels in
# another order: the program wrote the same files of the photographs in
# /usr/share/backgrounds/mate with a libimagequant built without it.
build_libimagequant() {
  local obj=$out/obj/libimagequant
  rm -rf "$obj" && mkdir -p "$obj"
  local file objects=()
  for file in libimagequant pam mediancut blur mempool kmeans nearest; do
    emcc $lib_cflags -DNDEBUG -std=c99 -DUSE_SSE=0 -c "$1/$file.c" -o "$obj/$file.o"
    objects+=("$obj/$file.o")
  done
  rm -f "$prefix/lib/libimagequant.a"
  emar rcs "$prefix/lib/libimagequant.a" "${objects[@]}"
  cp "$1/libimagequant.h" "$prefix/include/"
  write_pc imagequant "Palette quantization library" 2.17.0 -limagequant
}

# Two chains side by side, each in the order its libraries need (libtiff
# calls zlib and libjpeg, libspng zlib): most of a build is its configure
# step, on one core, and a machine of two cores builds them in 80 s where
# one after the other took 120. Each chain takes half the jobs.
chains=("libjpeg-turbo zlib tiff libspng" "libwebp giflib libimagequant")

pin_of() { local pin; for pin in "${pins[@]}"; do [ "${pin%%=*}" = "$1" ] && echo "$pin"; done; return 0; }

build_chain() {
  trap show_failed_step EXIT  # a subshell's traps start afresh
  local jobs=$(((jobs + 1) / 2)) name pin
  for name in $1; do
    pin=$(pin_of "$name")
    [ -n "$pin" ] || { echo "web.sh: $name has no pin" >&2; exit 1; }
    built "$pin" && continue
    unpack "$pin"
    echo "web.sh: building $name ${pin#*=} for WebAssembly"
    logged "build-$name" "$(builder_of "$pin")" "$(tree_of "$pin")"
    mark_built "$pin"
  done
}

fetch_sources
chain_pids=()
for chain in "${chains[@]}"; do
  build_chain "$chain" &
  chain_pids+=($!)
done
chains_failed=0
for pid in "${chain_pids[@]}"; do wait "$pid" || chains_failed=1; done
[ $chains_failed -eq 0 ] || exit 1

# ---- The product ----

# Once configured, ninja configures again when a CMake list changes.
[ -f "$out/cmake/build.ninja" ] ||
  logged configure emcmake cmake -S "$root/web" -B "$out/cmake" -G Ninja \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$node" -DVMCONVRT_WEB_PREFIX="$prefix"
ninja -C "$out/cmake" -j"$jobs"
(cd "$out/cmake" && ctest --output-on-failure)

for file in "$prefix"/lib/*.a "$out"/cmake/*.wasm "$out"/cmake/*.js; do
  printf '%-28s %8d bytes, %7d gzipped\n' "${file##*/}" "$(stat -c %s "$file")" "$(gzip -9 -c "$file" | wc -c)"
done

# ---- The page ----

# Its own files and the module, nothing else: what a static server serves.
rm -rf "$dist.part"
mkdir -p "$dist.part"
cp "$root"/web/page/*.html "$root"/web/page/*.css "$root"/web/page/*.js "$out/cmake/vmconvrt.js" \
   "$out/cmake/vmconvrt.wasm" "$dist.part/"
rm -rf "$dist"
mv "$dist.part" "$dist"
# The budget is for the page's files gzipped one by one, as a server sends them.
total=0
for file in "$dist"/*; do total=$((total + $(gzip -9 -c "$file" | wc -c))); done
printf 'the page, %d files in %s: %d bytes gzipped (at most 409600)\n' "$(ls "$dist" | wc -l)" "$dist" "$total"
if [ "$total" -gt 409600 ]; then
  echo "web.sh: the page is over its budget of 400 KB gzipped" >&2
  exit 1
fi
