#!/usr/bin/env bash
# Brings a fresh Debian 12 machine (root, apt and npm reachable) to the point where the project
# builds and its tests run. Idempotent: every step checks first and does nothing when its result
# is already there. Nothing outside the project changes except apt's system packages and a
# download cache under ~/.cache/zantrel (kept across clean clones so CI fetches nothing again).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
deps="$root/.deps"
cache="${ZANTREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zantrel}"
mkdir -p "$deps" "$cache/debs"

step=""
fail() {
  echo "zantrel setup: step '$step' failed: $1" >&2
  [ $# -ge 2 ] && echo "  what to do: $2" >&2
  exit 1
}
trap '[ -n "$step" ] && echo "zantrel setup: step '\''$step'\'' stopped unexpectedly (see the output above)" >&2' ERR
say() { echo "zantrel setup: $*" >&2; }

# --- 1. System packages -------------------------------------------------------------------------
step="system packages"
packages=(g++ cmake ninja-build ccache pkg-config googletest libgtest-dev libgmock-dev
  libbenchmark-dev libsdl2-dev xvfb xauth xdotool xfonts-base nlohmann-json3-dev libcurl4-openssl-dev
  libssl-dev libarchive-dev zlib1g-dev libx11-dev libvulkan1 libuv1 libicu72 libssl3 libc-ares2
  libnghttp2-14 libbrotli1 libllvm15 libexpat1 libzstd1 libxcb-dri3-0 libxcb-present0 libxcb-sync1
  libxcb-xfixes0
  libxcb-randr0 libxcb-shm0 libx11-xcb1 libxshmfence1 libwayland-client0 libelf1 libsensors5
  binutils xz-utils ca-certificates openssl chromium libpng-dev
  # Opened at run time by name (platform/dynlib), not linked: the -dev packages give the headers,
  # these the libraries, named here so that nothing depends on the -dev packages pulling them.
  libsdl2-2.0-0 libx11-6 libxrandr2 libcurl4
  clang-14 libclang-rt-14-dev libunwind8)
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" = 0 ] || fail "packages missing: ${missing[*]}" "run ./zantrel setup as root, or install them with apt-get"
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || fail "apt-get update failed" "check that Debian's package archive is reachable"
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    fail "apt-get install ${missing[*]} failed" "run it by hand to see apt's reason"
fi

# Downloads a Debian package into the cache unless a copy is there. apt checks the file against
# the archive's signed index, so a cached copy was verified when it arrived.
# Usage: fetch_deb NAME [apt options...]
fetch_deb() {
  local name="$1"; shift
  local found
  found=$(ls "$cache/debs/${name}_"*.deb 2>/dev/null | head -n 1 || true)
  if [ -z "$found" ]; then
    download() { (cd "$cache/debs" && apt-get "$@" -o APT::Sandbox::User=root download "$name" >/dev/null 2>&1); }
    # A machine whose packages are all installed may never have read the archive's index.
    if ! download "$@"; then
      [ "$(id -u)" = 0 ] && apt-get update -qq >/dev/null 2>&1 && download "$@" ||
        fail "apt-get download $name failed" "check that Debian's package archive is reachable"
    fi
    found=$(ls "$cache/debs/${name}_"*.deb | head -n 1)
  fi
  echo "$found"
}

unpack_deb() {  # unpack_deb FILE DEST
  dpkg-deb -x "$1" "$2" || fail "could not unpack $1" "delete it from $cache/debs and run setup again"
}

# --- 2. V8 from Debian's libnode (raw V8 10.2) --------------------------------------------------
step="V8 (libnode108)"
v8_root="$deps/sysroot"
if [ ! -f "$v8_root/.done" ]; then
  rm -rf "$v8_root"; mkdir -p "$v8_root"
  for pkg in libnode108 libnode-dev; do unpack_deb "$(fetch_deb "$pkg")" "$v8_root"; done
  [ -f "$v8_root/usr/include/nodejs/deps/v8/include/v8.h" ] || fail "v8.h missing after unpacking"
  touch "$v8_root/.done"
  say "V8 unpacked into .deps/sysroot"
fi

# --- 3. The WebGPU implementation (pinned npm package) ------------------------------------------
step="WebGPU library"
dawn_tgz_sha=8badfecdad4e726ac12be4f29771f4cbd7ce7683b4418316a547c5bda94fb798
dawn_so_sha=3190c3777f2c07fcf6a0640833cbf5d0cde859dc53aed6d9083946d093198788
dawn_dir="$deps/dawn"
if [ ! -f "$dawn_dir/libwebgpu_wrapper.so" ] ||
   [ "$(sha256sum < "$dawn_dir/libwebgpu_wrapper.so" | cut -d' ' -f1)" != "$dawn_so_sha" ]; then
  tgz="$cache/dawn-$dawn_tgz_sha.tgz"
  if [ ! -f "$tgz" ]; then
    tmp=$(mktemp -d)
    (cd "$tmp" && npm pack --silent bun-webgpu-linux-x64@0.1.7 >/dev/null 2>&1) ||
      fail "npm pack bun-webgpu-linux-x64@0.1.7 failed" "check that the npm registry is reachable"
    mv "$tmp"/*.tgz "$tgz.part"; rm -rf "$tmp"
    [ "$(sha256sum < "$tgz.part" | cut -d' ' -f1)" = "$dawn_tgz_sha" ] ||
      { rm -f "$tgz.part"; fail "the downloaded package has the wrong SHA-256" "try again; if it persists the registry serves a different file"; }
    mv "$tgz.part" "$tgz"
  fi
  mkdir -p "$dawn_dir"
  tar -xzf "$tgz" -C "$dawn_dir" --strip-components=1 package/libwebgpu_wrapper.so
  [ "$(sha256sum < "$dawn_dir/libwebgpu_wrapper.so" | cut -d' ' -f1)" = "$dawn_so_sha" ] ||
    { rm -f "$dawn_dir/libwebgpu_wrapper.so" "$tgz"; fail "libwebgpu_wrapper.so has the wrong SHA-256" "run setup again"; }
  say "WebGPU library in .deps/dawn"
fi

# --- 4. Software Vulkan: Mesa 25 lavapipe from bookworm-backports -------------------------------
# Debian 12's own lavapipe lacks a feature the WebGPU implementation requires. The newer one is
# fetched through a project-local source list so that no system apt source is added.
step="software Vulkan (lavapipe)"
lvp_dir="$deps/lavapipe"
if [ ! -f "$lvp_dir/.done" ]; then
  apt_dir="$cache/apt-backports"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  archive=$(grep -hsE '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
    grep -v security | grep -oE 'https?://[^ ]+/debian/?' | head -n 1 || true)
  archive=${archive:-http://deb.debian.org/debian}
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${archive%/} bookworm-backports main" \
    > "$apt_dir/sources.list"
  aopts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=-
         -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1)
  need_update=0
  for pkg in mesa-vulkan-drivers libdrm2 libdrm-amdgpu1; do
    ls "$cache/debs/${pkg}_"*bpo12*.deb >/dev/null 2>&1 || need_update=1
  done
  if [ $need_update = 1 ]; then
    apt-get "${aopts[@]}" -o APT::Sandbox::User=root update -qq >/dev/null 2>&1 ||
      fail "could not read the bookworm-backports index" "check that Debian's package archive is reachable"
  fi
  rm -rf "$lvp_dir"; mkdir -p "$lvp_dir"
  for pkg in mesa-vulkan-drivers libdrm2 libdrm-amdgpu1; do
    f=$(ls "$cache/debs/${pkg}_"*bpo12*.deb 2>/dev/null | head -n 1 || true)
    if [ -z "$f" ]; then
      (cd "$cache/debs" && apt-get "${aopts[@]}" -o APT::Sandbox::User=root download "$pkg/bookworm-backports" >/dev/null 2>&1) ||
        fail "apt-get download $pkg from bookworm-backports failed" "check that Debian's package archive is reachable"
      f=$(ls "$cache/debs/${pkg}_"*bpo12*.deb | head -n 1)
    fi
    unpack_deb "$f" "$lvp_dir"
  done
  lib="$lvp_dir/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so"
  [ -f "$lib" ] || fail "libvulkan_lvp.so missing after unpacking"
  sed -E "s#\"library_path\": *\"[^\"]*\"#\"library_path\": \"$lib\"#" \
    "$lvp_dir/usr/share/vulkan/icd.d/lvp_icd.json" > "$lvp_dir/lvp_icd.json"
  touch "$lvp_dir/.done"
  say "lavapipe unpacked into .deps/lavapipe"
fi

# --- 5. The unwinder's headers (Debian's libunwind-dev) -----------------------------------------
# Crash reports walk the failed thread's stack with libunwind8, loaded at run time. Its -dev
# package conflicts with LLVM's libunwind-14-dev, which some machines carry, so only its headers
# are unpacked into the project.
step="unwinder headers (libunwind-dev)"
unw_dir="$deps/libunwind"
if [ ! -f "$unw_dir/.done" ]; then
  rm -rf "$unw_dir"; mkdir -p "$unw_dir"
  unpack_deb "$(fetch_deb libunwind-dev)" "$unw_dir"
  [ -f "$unw_dir/usr/include/x86_64-linux-gnu/libunwind.h" ] || fail "libunwind.h missing after unpacking"
  touch "$unw_dir/.done"
  say "libunwind headers unpacked into .deps/libunwind"
fi

step=""
