#!/usr/bin/env bash
# How much orv-core costs to start, as a ratio against a trivial C program
# started the same way. Not a test: run it by hand (`make bench`).
#   bench/startup.sh path/to/orv-core
set -euo pipefail
bin=$(realpath "${1:?usage: bench/startup.sh path/to/orv-core}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'int main(void) { return 0; }\n' > "$work/trivial.c"
cc -O2 -o "$work/trivial" "$work/trivial.c"

run() {
  hyperfine --shell=none --ignore-failure --warmup 20 --min-runs 200 --export-json "$work/$1.json" "${@:2}" >/dev/null
  python3 - "$work/$1.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base = r[0]["mean"]
for x in r:
    print(f'{x["command"]:<42} {x["mean"]*1e3:8.3f} ms   x{x["mean"]/base:6.2f}')
PY
}

cd "$work"
run startup "$work/trivial" "$bin version" "$bin --help" "$bin board create --help"
