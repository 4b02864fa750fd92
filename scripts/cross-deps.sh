#!/usr/bin/env bash
# Builds the libraries the Windows cross build links statically (zstd, opus,
# GoogleTest) with the mingw-w64 toolchain into build/windows-deps/.
# zstd and opus come from Debian's source packages of the versions installed
# for the native build, so both builds use the same library code; GoogleTest
# from Debian's googletest sources in /usr/src/googletest.
# Does nothing when the prefix already holds what the stamp asks for.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

prefix=${ZELVIN_WINDOWS_DEPS:-$root/build/windows-deps}
work=$prefix/src
stamp=$prefix/.stamp
host=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${JOBS:-$(nproc)}

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

installed_source_version() {
  dpkg-query -W -f='${source:Version}' "$1"
}

zstd_version=$(installed_source_version libzstd-dev)
opus_version=$(installed_source_version libopus-dev)
gtest_version=$(installed_source_version googletest)
want=$(cat <<STAMP
libzstd $zstd_version
opus $opus_version
googletest $gtest_version
compiler $($host-gcc-posix -dumpfullversion)
recipe $(cat "$0" "$toolchain" | sha256sum | cut -d' ' -f1)
STAMP
)

if [[ -f $stamp && $(cat "$stamp") == "$want" ]]; then
  echo "cross-deps: up to date in $prefix"
  exit 0
fi

# --- Source entries -----------------------------------------------------------
# apt-get source needs deb-src entries. They are derived from the machine's own
# binary entries so that sources come from wherever its packages come from.
src_list=/etc/apt/sources.list.d/zelvin-deb-src.sources

has_deb_src() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] && grep -qE '^[[:space:]]*deb-src[[:space:]]' "$f" && return 0
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] && grep -qiE '^Types:.*\bdeb-src\b' "$f" && return 0
  done
  return 1
}

derive_deb_src() {
  local f
  # One-line style: every active "deb" line becomes a "deb-src" line.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    sed -nE 's/^[[:space:]]*deb[[:space:]]+(.*)$/\1/p' "$f" | while read -r rest; do
      # deb822 output keeps one format for the file we write.
      local opts="" uri suite comps
      if [[ $rest == \[* ]]; then
        opts=${rest%%]*}; opts=${opts#[}; rest=${rest#*]}
      fi
      read -r uri suite comps <<<"$rest"
      echo "Types: deb-src"
      echo "URIs: $uri"
      echo "Suites: $suite"
      echo "Components: $comps"
      local o
      for o in $opts; do
        [[ $o == signed-by=* ]] && echo "Signed-By: ${o#signed-by=}"
      done
      echo
    done
  done
  # deb822 style: every enabled stanza of type deb gets a deb-src twin.
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk '
      function flush() {
        if (n > 0 && is_deb && enabled) {
          print "Types: deb-src"
          for (i = 1; i <= n; i++) print lines[i]
          print ""
        }
        n = 0; is_deb = 0; enabled = 1
      }
      BEGIN { n = 0; is_deb = 0; enabled = 1 }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      tolower($1) == "types:" {
        for (i = 2; i <= NF; i++) if ($i == "deb") is_deb = 1
        next
      }
      tolower($1) == "enabled:" { if (tolower($2) == "no") enabled = 0 }
      { lines[++n] = $0 }
      END { flush() }
    ' "$f"
  done
}

if ! has_deb_src; then
  entries=$(derive_deb_src)
  if [[ -z $entries ]]; then
    echo "cross-deps: no apt entries to derive deb-src entries from" >&2
    exit 1
  fi
  echo "cross-deps: adding deb-src entries in $src_list"
  printf '%s\n' "$entries" | as_root tee "$src_list" >/dev/null
fi
# The index is read whole before it is searched: grep -q would stop early.
if ! grep -q '^Package:' <<<"$(apt-cache showsrc libzstd 2>/dev/null || true)"; then
  if [[ -f $src_list ]]; then
    # Refresh only the source indexes; the binary lists stay as they are.
    as_root apt-get update -q -o Dir::Etc::SourceList="$src_list" \
      -o Dir::Etc::SourceParts=- -o APT::Get::List-Cleanup=0
  else
    as_root apt-get update -q
  fi
fi

# --- Sources ------------------------------------------------------------------
rm -rf "$work"
mkdir -p "$work"

fetch_source() {
  local pkg=$1 wanted=$2 version
  # The version of the native build first; when the archive no longer serves
  # it, the newest one it does.
  for version in "$wanted" $(apt-cache showsrc "$pkg" | awk '/^Version:/ { print $2 }' | sort -Vru); do
    if (cd "$work" && apt-get source -q "$pkg=$version") >>"$work/$pkg.fetch.log" 2>&1; then
      echo "cross-deps: $pkg source $version" >&2
      find "$work" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" -print -quit
      return 0
    fi
    rm -rf "${work:?}/$pkg"[-_]*
  done
  cat "$work/$pkg.fetch.log" >&2
  echo "cross-deps: no source of $pkg could be fetched" >&2
  return 1
}

echo "cross-deps: fetching libzstd $zstd_version and opus $opus_version"
zstd_src=$(fetch_source libzstd "$zstd_version")
opus_src=$(fetch_source opus "$opus_version")

# --- Builds -------------------------------------------------------------------
# Static libraries only: -static links them into the executables.
cross_cmake() {
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@" >"$build.log" 2>&1 &&
    cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 &&
    cmake --install "$build" >>"$build.log" 2>&1 ||
    { tail -n 40 "$build.log" >&2; echo "cross-deps: build in $build failed" >&2; exit 1; }
}

echo "cross-deps: building zstd"
cross_cmake "$zstd_src/build/cmake" "$work/zstd-build" \
  -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF \
  -DZSTD_BUILD_TESTS=OFF -DZSTD_LEGACY_SUPPORT=ON

echo "cross-deps: building opus"
# The release tarball carries its configure script; custom modes as Debian
# builds them. The stack protector would need libssp, which -static leaves out.
(
  mkdir -p "$work/opus-build" && cd "$work/opus-build" &&
    "$opus_src/configure" --host=$host --prefix="$prefix" \
      CC=$host-gcc-posix AR=$host-gcc-ar-posix RANLIB=$host-gcc-ranlib-posix \
      --enable-static --disable-shared --enable-custom-modes \
      --disable-doc --disable-extra-programs --disable-stack-protector &&
    make -j "$jobs" && make install
) >"$work/opus-build.log" 2>&1 ||
  { tail -n 40 "$work/opus-build.log" >&2; echo "cross-deps: opus build failed" >&2; exit 1; }

echo "cross-deps: building GoogleTest"
cross_cmake /usr/src/googletest "$work/googletest-build" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON

rm -rf "$work"
printf '%s\n' "$want" >"$stamp"
echo "cross-deps: done in $prefix"
