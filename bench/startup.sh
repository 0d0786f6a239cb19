#!/usr/bin/env bash
# How much orv-core costs to start, as a ratio against a trivial C program
# started the same way, in one run (medians; means beside them). Not a test:
# run it by hand (`make bench`).
#   bench/startup.sh path/to/orv-core
set -euo pipefail
bin=$(realpath "${1:?usage: bench/startup.sh path/to/orv-core}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'int main(void) { return 0; }\n' > "$work/trivial.c"
cc -O2 -o "$work/trivial" "$work/trivial.c"

# What the loader maps before main: every library here is paid by every start.
echo "shared libraries of $bin:"
readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/  \1/p'

run() {
  hyperfine --shell=none --ignore-failure --warmup 20 --min-runs 300 --export-json "$work/$1.json" "${@:2}" >/dev/null
  python3 - "$work/$1.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base = r[0]
print(f'{"":<42} {"median":>11} {"ratio":>7}   {"mean":>11} {"ratio":>7}')
for x in r:
    print(f'{x["command"]:<42} {x["median"]*1e3:8.3f} ms x{x["median"]/base["median"]:6.2f}   '
          f'{x["mean"]*1e3:8.3f} ms x{x["mean"]/base["mean"]:6.2f}')
PY
}

cd "$work"
run startup "$work/trivial" "$bin version" "$bin --help" "$bin board create --help"
