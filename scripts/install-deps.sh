#!/usr/bin/env bash
# Installs the packages the builds and tests need. Idempotent: does nothing
# when everything is already there.
set -euo pipefail

native_pkgs=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev googletest
             ffmpeg mpg123 sox xvfb imagemagick fonts-wqy-microhei fonts-wine
             dpkg-dev xz-utils python3 file clang libclang-rt-14-dev)
# Both Windows builds; each bitness of Wine's WAVE Parser needs the GStreamer
# "good" plugins of its own architecture.
cross_pkgs=(g++-mingw-w64-i686-posix mingw-w64-i686-dev
            g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
            wine wine32:i386 wine64
            gstreamer1.0-plugins-good:i386 gstreamer1.0-plugins-good:amd64
            zip unzip)

missing=()
for p in "${native_pkgs[@]}" "${cross_pkgs[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The posix-threads flavour of the cross compiler is the one we build with.
for triplet in i686-w64-mingw32 x86_64-w64-mingw32; do
    if [ -x /usr/bin/$triplet-g++-posix ]; then
        $SUDO update-alternatives --set $triplet-g++ /usr/bin/$triplet-g++-posix >/dev/null 2>&1 || true
        $SUDO update-alternatives --set $triplet-gcc /usr/bin/$triplet-gcc-posix >/dev/null 2>&1 || true
    fi
done
