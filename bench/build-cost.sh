#!/usr/bin/env bash
# What building orv costs: for a clean build of each configuration (the
# release of `make run`, the sanitized test build of `make test`), the wall
# time, the CPU seconds of the whole build (user + system of every compiler
# and linker it ran) and the CPU seconds per thousand lines of orv-core/src
# and orv-core/tests; then the incremental cost of touching util/error.h and
# each leaf source (objects rebuilt, seconds until the build is done again).
# Not a test: run it by hand.
#
#   bench/build-cost.sh [-j JOBS] [-c CONFIG] [BASE_REV]
#
# -c names one configuration (release or test) to measure alone.
#
# The committed HEAD is measured in a temporary clone (uncommitted changes
# are not part of it); with BASE_REV, that revision too, in a clone of its
# own, configuration by configuration beside HEAD, so that both meet the same
# load. ccache is off throughout. Timings follow the machine's load: compare
# figures of one run only; the load average is printed before and after.
# KEEP=1 keeps the clones.
set -euo pipefail

jobs=$(nproc)
configs=(release test)
while getopts "j:c:" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    c) case $OPTARG in
         release | test) configs=("$OPTARG") ;;
         *) echo "$0: -c takes release or test" >&2; exit 2 ;;
       esac ;;
    *) echo "usage: $0 [-j JOBS] [-c CONFIG] [BASE_REV]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
base_rev=${1:-}

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-build-cost.XXXXXX")
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
export CCACHE_DISABLE=1

# The leaf sources, each included by no other source and present in every
# revision measured so far: one command group's tree declarations (high in
# the layers) and one module source of a middle layer. They are named by
# module and file; each revision's own tree says under which layer folder
# (older revisions have none).
leaves=(cli/tree/board.cpp cron/next.cpp)
touched=util/error.h

# The path of `module/file` in the checkout `src`.
path_in() {
  local found
  found=$(cd "$1" && find orv-core/src -path "*/$2" -print -quit)
  [ -n "$found" ] || { echo "build-cost: $2 is not in $1" >&2; exit 1; }
  echo "$found"
}

revs=()
[ -n "$base_rev" ] && revs+=("$(git -C "$repo" rev-parse --short "$base_rev")")
revs+=("$(git -C "$repo" rev-parse --short HEAD)")
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "note: uncommitted changes are not measured (HEAD is)" >&2
fi

for rev in "${revs[@]}"; do
  git clone -q --shared --no-checkout "$repo" "$work/$rev"
  git -C "$work/$rev" checkout -q "$rev"
done

# configure name -> cmake options
options() {
  case $1 in
    release) echo "-DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF" ;;
    test) echo "-DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON" ;;
  esac
}

lines_of() {
  find "$1/orv-core/src" "$1/orv-core/tests" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 cat | wc -l
}

# Runs the build of `dir`; sets wall, cpu (user + system) and objects (the
# compiled units ninja reported).
timed_build() {
  local dir=$1 log
  log=$(mktemp "$work/log.XXXXXX")
  local TIMEFORMAT='%R %U %S'  # bash's own timing: real, and user and system of all children
  if ! { time cmake --build "$dir" -j "$jobs" >"$log" 2>&1; } 2>"$log.time"; then
    cat "$log" >&2
    exit 1
  fi
  read -r wall user sys <"$log.time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')
  objects=$(grep -c 'Building C\(XX\)\? object' "$log" || true)
}

# The `count` slowest units of the last build of `dir`, by compile time.
slowest() {
  awk 'NR > 1 && $4 ~ /\.o$/ { printf "%.1f %s\n", ($2 - $1) / 1000, $4 }' "$1/.ninja_log" |
    sort -rn | awk -v n="$2" 'NR <= n' | sed -E 's|CMakeFiles/[^/]+\.dir/||; s|^|    |'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)   jobs: $jobs   cores: $(nproc)"
results=()
for config in "${configs[@]}"; do
  for rev in "${revs[@]}"; do
    src=$work/$rev
    dir=$src/build/$config
    # shellcheck disable=SC2046
    cmake -S "$src" -B "$dir" -G Ninja $(options $config) >/dev/null
    timed_build "$dir"
    clean_wall=$wall clean_cpu=$cpu
    slow=$(slowest "$dir" 5)
    kloc=$(awk -v n="$(lines_of "$src")" 'BEGIN { printf "%.1f", n / 1000 }')
    per_kloc=$(awk -v c="$clean_cpu" -v k="$kloc" 'BEGIN { printf "%.2f", c / k }')

    touch "$src/$(path_in "$src" "$touched")"
    timed_build "$dir"
    error_objects=$objects error_wall=$wall

    leaf_columns=""
    for leaf in "${leaves[@]}"; do
      touch "$src/$(path_in "$src" "$leaf")"
      timed_build "$dir"
      leaf_columns+=$(printf '  %4s %8s' "$objects" "$wall")
    done

    results+=("$(printf '%-8s %-9s %8s %9s %7s %10s  %4s %8s' "$config" "$rev" \
      "$clean_wall" "$clean_cpu" "$kloc" "$per_kloc" "$error_objects" "$error_wall")$leaf_columns")
    echo "slowest units of the clean build, $config at $rev (seconds):"
    echo "$slow"
    echo "so far: ${results[-1]}"
  done
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '%-8s %-9s %8s %9s %7s %10s  %-13s' "config" "revision" "wall s" "CPU s" "kLOC" "CPU s/kLOC" "error.h: obj s"
for i in "${!leaves[@]}"; do printf '  %-13s' "leaf $((i + 1)): obj s"; done
echo
printf '%s\n' "${results[@]}"
for i in "${!leaves[@]}"; do echo "(leaf $((i + 1)): ${leaves[$i]})"; done
