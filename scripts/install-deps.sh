#!/usr/bin/env bash
# Installs every package the build and the tests need; with --generators also
# the packages that only the asset generators (scripts/make-*) use. CI does not
# regenerate assets, so it never passes the flag.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # Windows cross build: compiler, Debian source packages of its libraries,
  # Wine for its tests
  g++-mingw-w64-x86-64-posix dpkg-dev wine wine64
  # libraries
  libzstd-dev libopus-dev nlohmann-json3-dev libssl-dev
  # sound output and MIDI input (ALSA); keystrokes load libX11 and libXtst at run time
  libasound2-dev libx11-dev libxtst-dev
  # the window on X11 (MIT-SHM is in Xext)
  libxext-dev
  # text of the window on Linux, and the faces it draws with (also given to
  # Wine for the Windows text tests)
  libfreetype-dev libharfbuzz-dev libfontconfig-dev
  fonts-dejavu-core fonts-noto-core fonts-noto-ui-core fonts-thai-tlwg fonts-symbola
  # benchmark peer (zelvin_bench only)
  libopusfile-dev
  # test peers and tools
  zstd tshark tcpdump libpcap0.8 python3 opus-tools sox
  # network namespaces and process namespaces for the end-to-end capture tests
  iproute2 util-linux
  # an X server and its property tools for the foreground-window test and
  # the keystroke tests
  xvfb x11-utils xauth
  # the window tests' pointer and keys, and scripts/screenshot-window
  xdotool imagemagick
  python3-websockets openssl
  libpng-dev libharfbuzz-bin
  # scripts/measure-assets --check
  python3-numpy
)

# Only for regenerating assets/ and generated tables (scripts/make-samples,
# make-impulse, make-icons, make-case-table).
GENERATOR_PACKAGES=(
  fluidsynth fluid-soundfont-gm musescore-general-soundfont-lossless
  avldrums.lv2-soundfont librsvg2-bin unicode-data
)

case "${1:-}" in
  "") ;;
  --generators) PACKAGES+=("${GENERATOR_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--generators]" >&2; exit 2 ;;
esac

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
as_root apt-get update -q
as_root env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
