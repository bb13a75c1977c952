#!/usr/bin/env bash
# Installs what building, testing and releasing need on Debian 12, and nothing when it is all there
# already. wine64 makes the 64-bit prefixes (WoW64) that the tests run in too. nsis builds the
# example installers, osslsigncode and openssl sign and check releases, zip and unzip pack and
# unpack them; llvm (llvm-dlltool) makes the import library for MSVC-style
# linkers, which clang and lld (lld-link) check by linking the example C caller with it. git: the
# release reads the commit's time and state, and its test packs a committed copy of the tree.
set -euo pipefail

packages=(wine wine32:i386 wine64 g++-mingw-w64-i686-posix binutils-mingw-w64-i686 cmake ninja-build googletest locales
          nsis osslsigncode openssl zip unzip llvm lld clang git)

# wixl builds the Windows Installer example, and msitools (msiinfo) shows its tables to its test.
# The Inno Setup compiler comes from the npm registry
# (npm ci, pinned by package.json and its lock file): Debian's nodejs and npm, unless an npm is
# installed already (one that comes with another build of node, say).
packages+=(wixl msitools)
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
fi
as_root apt-get update -qq
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
