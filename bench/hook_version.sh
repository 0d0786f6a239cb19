#!/usr/bin/env bash
# What orv-hook costs to start, as a ratio against a trivial C program that
# prints one line, started the same way in one run (medians; means beside
# them). Not a test: run it by hand (`make bench`).
#   bench/hook_version.sh path/to/orv-hook
set -euo pipefail
bin=$(realpath "${1:?usage: bench/hook_version.sh path/to/orv-hook}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '#include <stdio.h>\nint main(void) { puts("trivial 0.1.0"); return 0; }\n' > "$work/trivial.c"
cc -O2 -o "$work/trivial" "$work/trivial.c"

echo "shared libraries of $bin:"
readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/  \1/p'

hyperfine --shell=none --warmup 20 --min-runs 500 --export-json "$work/hook.json" \
  "$work/trivial" "$bin --version" >/dev/null
python3 - "$work/hook.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base = r[0]
print(f'{"":<42} {"median":>11} {"ratio":>7}   {"mean":>11} {"ratio":>7}')
for x in r:
    name = x["command"].rsplit("/", 1)[-1]
    print(f'{name:<42} {x["median"]*1e3:8.3f} ms x{x["median"]/base["median"]:6.2f}   '
          f'{x["mean"]*1e3:8.3f} ms x{x["mean"]/base["mean"]:6.2f}')
PY
