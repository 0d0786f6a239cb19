#!/usr/bin/env bash
# Installs the Debian packages that building and testing orv needs, and the
# npm packages: the ONNX Runtime library the tests load, and the MCP peers
# of the interoperability tests.
# Safe to run again: what is already present is left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config hyperfine lld git
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libsqlitecpp-dev
  nlohmann-json3-dev libtomlplusplus-dev libyaml-cpp-dev libpugixml-dev
  libfmt-dev libre2-dev libonig-dev libutf8proc-dev
  libhowardhinnant-date-dev tzdata
  libcurl4-openssl-dev libcpp-httplib-dev libasio-dev libssl-dev
  uuid-dev libarchive-dev libzstd-dev
  python3 python3-onnx python3-numpy xdg-utils
  libpoppler-cpp-dev libfreexl-dev
  python3-reportlab python3-openpyxl python3-xlwt python3-odf
)

# Node.js with npm: nodesource's nodejs carries npm; Debian's splits them.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The npm packages, installed without their install scripts: the runtime's
# script would download more, and the shared library is already in the
# package. Skipped when the installed copy matches the lock file.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ort_lib="$root/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1"
if [ ! -f "$ort_lib" ] || [ "$root/package-lock.json" -nt "$root/node_modules/.package-lock.json" ]; then
  (cd "$root" && npm install --ignore-scripts --no-audit --no-fund)
fi

# The MCP peers of the interoperability tests and benchmarks (the SDK's
# client and servers, the inspector, the reference server), pinned by their
# lock file.
interop="$root/orv-core/tests/interop"
if [ ! -d "$interop/node_modules" ] || [ "$interop/package-lock.json" -nt "$interop/node_modules/.package-lock.json" ]; then
  (cd "$interop" && npm ci --no-audit --no-fund)
fi
