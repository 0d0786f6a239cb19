#!/usr/bin/env bash
# What an up-to-date `orv-core migrate` costs, as a ratio against sqlite3
# opening the same core file for `select 1`, in one run: the commands take
# turns in rounds of a few runs each, so a change of the machine's load
# meets all of them. Prints the medians, their ratio and the p99s. Not a
# test: run it by hand (`make bench`).
#   bench/migrate.sh path/to/orv-core [rounds] [path/to/other/orv-core]
#
# Two up-to-date projects: "fresh" as two runs of migrate leave a new one
# (the whole file may still sit in the write-ahead log, which every first
# connection then reads back), and "checkpointed" as a stopped daemon
# leaves one (the log moved into the file). `orv-core version` is shown on
# the same scale. Each project runs its own copy of the program, so the
# project is found from the program's folder as in an install. Given a
# second program (an earlier build, say), it migrates a fresh project of
# its own in the same rounds, so the two builds are compared in one run.
set -euo pipefail
bin=$(realpath "${1:?usage: bench/migrate.sh path/to/orv-core [rounds] [path/to/other/orv-core]}")
rounds=${2:-40}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DEBUG ORV_PROJECT_PATH
projects=(fresh checkpointed)
other=()
if [[ -n ${3:-} ]]; then
  projects+=(other)
  other=("other/orv-core migrate")
fi

for name in "${projects[@]}"; do
  mkdir -p "$work/$name/.orv"
  if [[ $name == other ]]; then cp "$3" "$work/$name/orv-core"; else cp "$bin" "$work/$name/orv-core"; fi
  # The first run creates orv-core.db and brings it to the schema head; the
  # second finds it so, and from then on every open takes the fast path.
  (cd "$work/$name" && ./orv-core migrate >/dev/null && ./orv-core migrate)
done
sqlite3 "$work/checkpointed/orv-core.db" 'PRAGMA wal_checkpoint(TRUNCATE)' >/dev/null
ls -l "$work"/*/orv-core.db* | awk '{print "  " $5 "\t" $NF}' | sed "s|$work/||"

cd "$work"
for ((i = 0; i < rounds; i++)); do
  hyperfine --shell=none --warmup 2 --runs 10 --export-json "$work/round$i.json" \
    "sqlite3 fresh/orv-core.db 'select 1'" "fresh/orv-core migrate" "checkpointed/orv-core migrate" \
    "fresh/orv-core version" "${other[@]}" >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err"; exit 1; }
done

python3 - "$work" "$rounds" <<'PY'
import json, math, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
names, times = [], {}
for i in range(rounds):
    for x in json.load(open(f"{work}/round{i}.json"))["results"]:
        if x["command"] not in times:
            names.append(x["command"])
            times[x["command"]] = []
        times[x["command"]] += x["times"]

def p99(v):
    v = sorted(v)
    return v[max(0, math.ceil(0.99 * len(v)) - 1)]

floor = times[names[0]]
fm, fp = statistics.median(floor), p99(floor)
print(f'{"":<36} {"runs":>5} {"median":>11} {"ratio":>7}   {"p99":>11} {"ratio":>7}')
for name in names:
    v = times[name]
    m, p = statistics.median(v), p99(v)
    print(f'{name:<36} {len(v):>5} {m*1e3:8.3f} ms x{m/fm:6.2f}   {p*1e3:8.3f} ms x{p/fp:6.2f}')
PY
