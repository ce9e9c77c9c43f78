#!/usr/bin/env bash
# Builds the updater's libraries for Windows with mingw-w64, from Debian's
# source packages: OpenSSL, POCO (Foundation, Net, NetSSL_OpenSSL, Crypto, Zip
# and the Util that NetSSL needs), Boost (headers and the compiled
# Filesystem) and libzstd (the patches of delta updates), all static.
#
#   scripts/windows-deps.sh ARCH        ARCH: i686 (the product) or x86_64
#
# Each library is built once per machine into
#   ${KORVANE_WINDOWS_DEPS_CACHE:-$HOME/.cache/korvane-windows-deps}/ARCH/NAME-VERSION-KEY
# where KEY is a hash of the build recipe, the compiler and the patches below,
# and reused after that. The last line printed is the path of a CMake file
# that points find_package() at the prefixes; include it after the
# toolchain file (see build-windows.sh).
set -euo pipefail
shopt -s inherit_errexit
here=$(cd "$(dirname "$0")/.." && pwd)

arch=${1:-}
# The product (i686) is optimised as a release. The x86_64 build exists only
# for the tests on machines that cannot run 32-bit code: unoptimised, it
# compiles in about half the time.
case "$arch" in
  i686) triple=i686-w64-mingw32; openssl_target=mingw; address_model=32; optimise=-O2 ;;
  x86_64) triple=x86_64-w64-mingw32; openssl_target=mingw64; address_model=64; optimise=-O0 ;;
  *) echo "usage: $0 i686|x86_64" >&2; exit 2 ;;
esac

cache=${KORVANE_WINDOWS_DEPS_CACHE:-$HOME/.cache/korvane-windows-deps}
patches="$here/scripts/windows-deps"
jobs=${KORVANE_BUILD_JOBS:-$(nproc)}
log() { echo "windows-deps: $*" >&2; }
# shellcheck source=scripts/stage.sh
source "$here/scripts/stage.sh"

# --- packages -----------------------------------------------------------------
# shellcheck source=scripts/packages.sh
source "$here/scripts/packages.sh"
packages=(dpkg-dev make perl cmake xz-utils bzip2 libboost1.74-tools-dev "g++-mingw-w64-${triple%%-*}-posix"
          "gcc-mingw-w64-${triple%%-*}-posix" "binutils-mingw-w64-${triple%%-*}")
packages=("${packages[@]/g++-mingw-w64-x86_64-posix/g++-mingw-w64-x86-64-posix}")
packages=("${packages[@]/gcc-mingw-w64-x86_64-posix/gcc-mingw-w64-x86-64-posix}")
packages=("${packages[@]/binutils-mingw-w64-x86_64/binutils-mingw-w64-x86-64}")
install_missing "${packages[@]}"

# apt needs source entries to fetch source packages. Where the machine has
# none, add them beside its binary entries (same mirrors, suites, keys).
enable_source_entries() {
  if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  log "enabling source entries for apt"
  local d=/etc/apt/sources.list.d
  for f in "$d"/*.sources; do
    [ -e "$f" ] || continue
    sed 's/^Types:.*$/Types: deb-src/' "$f" | $SUDO tee "$d/korvane-src-$(basename "$f")" >/dev/null
  done
  if [ -s /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $SUDO tee "$d/korvane-src.list" >/dev/null
  fi
  apt_serialised apt-get update -q >&2
}

# Our changes to a library's sources: Debian patches taken back out
# (revert-debian, one name per line) and patches of our own (*.patch).
our_changes() { cat "$patches/$1"/revert-debian "$patches/$1"/*.patch 2>/dev/null || true; }
patch_hash() { our_changes "$1" | sha256sum | cut -c1-8; }

# The newest version of a source package whose files the mirror serves,
# unpacked (with Debian's patches and ours applied) under $cache/src. Prints its folder.
source_tree() {
  local package=$1 name=$2 version dir versions
  served_versions() { { apt-cache showsrc "$package" 2>/dev/null || true; } | sed -n 's/^Version: //p' | sort -rV | uniq; }
  versions=$(served_versions)
  if [ -z "$versions" ]; then
    enable_source_entries
    versions=$(served_versions)
  fi
  mkdir -p "$cache/src"
  for version in $versions; do
    dir="$cache/src/$package-${version//[~+:]/_}-$(patch_hash "$name")"
    if [ -f "$dir/.unpacked" ]; then echo "$dir"; return; fi
    local download="$cache/src/download-$package-$version"
    rm -rf "$download" "$dir"; mkdir -p "$download"
    # A security update's files are sometimes missing on a mirror: take the next version then.
    # apt's own report goes to a file: a missing file is expected, and a wall of apt errors is not.
    if (cd "$download" && apt-get source -q --download-only "$package=$version" >"$download.log" 2>&1); then
      (cd "$download" && dpkg-source --no-check -x ./*.dsc "$dir" >&2)
      rm -rf "$download" "$download.log"
      apply_patches "$name" "$dir"
      echo "$version" >"$dir/.version"
      touch "$dir/.unpacked"
      echo "$dir"; return
    fi
    log "$package $version could not be downloaded ($(grep -m1 '^E: ' "$download.log" || tail -1 "$download.log")); trying an older version"
    rm -rf "$download" "$download.log"
  done
  log "no version of the source package $package could be downloaded"; exit 1
}

compiler_id() { "$triple-g++-posix" --version | head -1; }

# A library's install folder: its name, version and a hash of everything that
# decides what gets built.
install_dir() {
  local name=$1 version=$2 recipe=$3
  local key
  key=$( { echo "$arch"; compiler_id; declare -f "$recipe";
           our_changes "$name"; cat "$patches/$name"/*.cmake 2>/dev/null || true; } | sha256sum | cut -c1-12)
  echo "$cache/$arch/$name-${version//[~+:]/_}-$key"
}

apply_patches() {
  local name=$1 tree=$2 p
  if [ -f "$patches/$name/revert-debian" ]; then
    grep -v '^#' "$patches/$name/revert-debian" | while read -r p; do
      [ -n "$p" ] && patch -d "$tree" -R -p1 --quiet <"$tree/debian/patches/$p" >&2
    done
  fi
  for p in "$patches/$name"/*.patch; do
    [ -e "$p" ] || continue
    patch -d "$tree" -p1 --quiet <"$p" >&2
  done
}

# A toolchain file for a library's own CMake build: ours, plus prefixes built earlier.
toolchain_with() {
  local file=$1 dir; shift
  {
    echo "include(\"$here/cmake/toolchain-mingw-w64-$arch.cmake\")"
    echo "set(CMAKE_CROSSCOMPILING_EMULATOR \"\")"
    for dir in "$@"; do echo "list(APPEND CMAKE_FIND_ROOT_PATH \"$dir\")"; done
  } >"$file"
}

# No compiler cache: each library is built once per machine and kept whole
# above, so ccache would only miss, and its misses cost a fifth more time.
# (The recipes keep the launcher, empty, so their keys stay the same.)
launcher=()

# --- OpenSSL --------------------------------------------------------------------
build_openssl() {
  local tree=$1 prefix=$2 work=$3
  mkdir -p "$work" && cd "$work"
  # Static libraries only, with what the updater and POCO use: TLS, X.509,
  # OCSP, the common ciphers, digests and key types (Ed25519 included). No
  # tests, apps, engines, loadable modules, legacy provider or rarely used
  # algorithms: each is compile time spent for nothing, twice on some machines.
  local unused=(no-shared no-tests no-module no-legacy no-engine no-dso no-comp no-ui-console
                no-aria no-bf no-blake2 no-camellia no-cast no-idea no-mdc2 no-rc2 no-rc4 no-rc5
                no-seed no-siphash no-siv no-sm2 no-sm3 no-sm4 no-whirlpool no-scrypt no-ocb
                no-srp no-ts no-cms no-ct no-gost no-ec2m no-dtls no-sctp no-srtp no-ssl3
                no-multiblock no-filenames no-cmp no-dsa)
  CC="${launcher[*]} $triple-gcc-posix" AR="$triple-ar" RANLIB="$triple-ranlib" RC="$triple-windres" \
    perl "$tree/Configure" "$openssl_target" "${unused[@]}" "$optimise" \
      --prefix="$prefix" --libdir=lib >&2
  # The folders OpenSSL reads its configuration, default trust file, engines and
  # modules from are compiled in. On Windows they must be one that only
  # administrators can write to, never a path of this build machine that a user
  # could create on the target. Set at make time: Configure would take a Windows
  # path for a relative one.
  local system_dir="C:/Program Files/Common Files/SSL"
  make -j"$jobs" OPENSSLDIR="$system_dir" ENGINESDIR="$system_dir/engines-3" \
    MODULESDIR="$system_dir/ossl-modules" build_libs >&2
  make install_dev >&2
}

# --- POCO -----------------------------------------------------------------------
build_poco() {
  local tree=$1 prefix=$2 work=$3 openssl=$4
  mkdir -p "$work"
  toolchain_with "$work/toolchain.cmake" "$openssl"
  # What the updater links, and Util, which NetSSL needs for its settings
  # (without XML or JSON configurations; zip-foundation-only.patch).
  local off=(DATA DATA_SQLITE DATA_MYSQL DATA_POSTGRESQL DATA_ODBC MONGODB REDIS PDF JSON XML
             ENCODINGS ENCODINGS_COMPILER SEVENZIP APACHECONNECTOR CPPPARSER POCODOC
             PAGECOMPILER PAGECOMPILER_FILE2PAGE ACTIVERECORD ACTIVERECORD_COMPILER
             JWT PROMETHEUS NETSSL_WIN TESTS)
  local on=(FOUNDATION NET NETSSL CRYPTO ZIP UTIL)
  local flags=() o
  for o in "${off[@]}"; do flags+=("-DENABLE_$o=OFF"); done
  for o in "${on[@]}"; do flags+=("-DENABLE_$o=ON"); done
  cmake -S "$tree" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$optimise -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="$optimise -DNDEBUG" \
    -DBUILD_SHARED_LIBS=OFF -DPOCO_MT=OFF \
    -DOPENSSL_ROOT_DIR="$openssl" -DOPENSSL_USE_STATIC_LIBS=ON -DFORCE_OPENSSL=ON \
    -DCMAKE_MC_COMPILER="$(command -v "$triple-windmc")" \
    -DCMAKE_C_COMPILER_LAUNCHER="${launcher[*]}" -DCMAKE_CXX_COMPILER_LAUNCHER="${launcher[*]}" \
    -DCMAKE_PROJECT_INCLUDE="$patches/poco/precompiled-headers.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "${flags[@]}" >&2
  cmake --build "$work/build" -j"$jobs" >&2
  cmake --install "$work/build" --prefix "$prefix" >&2
}

# --- Boost ----------------------------------------------------------------------
build_boost() {
  local tree=$1 prefix=$2 work=$3
  mkdir -p "$work"
  # b2 runs on the build machine: Debian's own, of the same Boost version (the
  # source package ships the engine without its generated parser).
  echo "using gcc : mingw : $triple-g++-posix ;" >"$work/user-config.jam"
  local b2_args=(--user-config="$work/user-config.jam" --build-dir="$work/build"
      --stagedir="$prefix" --layout=system --with-filesystem
      toolset=gcc-mingw target-os=windows threadapi=win32 address-model="$address_model"
      variant=release link=static runtime-link=static threading=multi -d0)
  # In parallel, b2 1.74 can link a header before it has made its folder and
  # then skip what depends on it; a second pass, one job at a time, completes it.
  (cd "$tree" && { b2 "${b2_args[@]}" -j"$jobs" stage >&2 || b2 "${b2_args[@]}" -j1 stage >&2; })
  # The headers are copied from each library as they are: b2's install of
  # them takes minutes.
  mkdir -p "$prefix/include"
  local include
  for include in "$tree"/libs/*/include "$tree"/libs/numeric/*/include; do
    if [ -d "$include/boost" ]; then cp -r "$include/boost" "$prefix/include/"; fi
  done
}

# --- libzstd ---------------------------------------------------------------------
build_zstd() {
  local tree=$1 prefix=$2 work=$3
  mkdir -p "$work"
  toolchain_with "$work/toolchain.cmake"
  # The library alone, single-threaded: the updater only applies patches.
  cmake -S "$tree/build/cmake" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_BUILD_CONTRIB=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER="${launcher[*]}" -DCMAKE_INSTALL_PREFIX="$prefix" >&2
  cmake --build "$work/build" -j"$jobs" >&2
  cmake --install "$work/build" --prefix "$prefix" >&2
}

# --- build what is missing ------------------------------------------------------
mkdir -p "$cache/$arch"
exec 9>"$cache/.lock"
flock 9   # one build at a time per machine; a second caller waits, then reuses

ensure() {
  local name=$1 package=$2 recipe=$3; shift 3
  local version tree prefix
  tree=$(source_tree "$package" "$name")
  version=$(cat "$tree/.version")
  prefix=$(install_dir "$name" "$version" "$recipe")
  if [ ! -f "$prefix/.complete" ]; then
    log "building $name $version for $arch into $prefix"
    local work="$cache/$arch/work-$name"
    rm -rf "$prefix" "$work"
    local started=$SECONDS cpu_seconds cpu_before
    children_cpu_seconds
    cpu_before=$cpu_seconds
    ( "$recipe" "$tree" "$prefix" "$work" "$@" )
    rm -rf "$work"
    touch "$prefix/.complete"
    children_cpu_seconds
    log "$name built in $((SECONDS - started)) s ($((cpu_seconds - cpu_before)) s of CPU)"
  fi
  echo "$prefix"
}

openssl_prefix=$(ensure openssl openssl build_openssl)
poco_prefix=$(ensure poco poco build_poco "$openssl_prefix")
boost_prefix=$(ensure boost boost1.74 build_boost)
# A cache made before delta updates lacks it: it is built then, once.
zstd_prefix=$(ensure zstd libzstd build_zstd)

# POCO puts its package files in cmake/ when it builds for Windows, a folder
# find_package() does not search from a Linux host.
poco_config=$(dirname "$(find "$poco_prefix" -name PocoConfig.cmake | head -1)")
# Util's package file asks for XML and JSON whether or not they were built;
# here they are not, so those requests go (the same edit each time: cheap, and
# not part of the build's key).
for component in XML JSON; do
  if [ ! -e "$poco_config/Poco${component}Config.cmake" ]; then
    sed -i "/find_dependency(Poco${component})/d" "$poco_config/PocoUtilConfig.cmake"
  fi
done
deps="$cache/$arch/deps.cmake"
cat >"$deps.tmp" <<EOF
# Written by scripts/windows-deps.sh: the static Windows ($arch) builds of
# OpenSSL, POCO, Boost and libzstd. Include after the mingw toolchain file.
list(APPEND CMAKE_FIND_ROOT_PATH "$openssl_prefix" "$poco_prefix" "$boost_prefix" "$zstd_prefix")
list(APPEND CMAKE_PREFIX_PATH "$openssl_prefix" "$poco_prefix" "$boost_prefix" "$zstd_prefix")
set(Poco_DIR "$poco_config")
set(OPENSSL_ROOT_DIR "$openssl_prefix")
set(OPENSSL_USE_STATIC_LIBS ON)
set(BOOST_ROOT "$boost_prefix")
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_USE_STATIC_LIBS ON)
set(Boost_USE_STATIC_RUNTIME ON)
EOF
mv "$deps.tmp" "$deps"
echo "$deps"
