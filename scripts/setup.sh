#!/usr/bin/env bash
# Installs the Debian packages that building and testing orv needs.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config hyperfine git
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libsqlitecpp-dev
  nlohmann-json3-dev libtomlplusplus-dev libyaml-cpp-dev libpugixml-dev
  libfmt-dev libre2-dev libonig-dev libutf8proc-dev
  libhowardhinnant-date-dev tzdata
  libcurl4-openssl-dev libcpp-httplib-dev libasio-dev libssl-dev
  uuid-dev libarchive-dev libzstd-dev
)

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
