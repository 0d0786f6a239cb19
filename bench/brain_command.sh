#!/usr/bin/env bash
# What a keyword-routed sentence costs through `orv-core brain --clean`,
# as a ratio against `orv-core call` of the same tool with the arguments
# written out: both are whole runs (start, core file, a pooled connection
# to the fixture server over stdio, the call, exit) in one throw-away
# project. The two take turns in rounds of a few runs each, the order
# swapped every round, so a change of the machine's load meets both.
# Prints the medians, p99s and their ratios. Not a test: run it by hand
# (`make bench`); needs node and the interop packages (scripts/setup.sh).
#   bench/brain_command.sh path/to/orv-core [rounds]
set -euo pipefail
bin=$(realpath "${1:?usage: bench/brain_command.sh path/to/orv-core [rounds]}")
rounds=${2:-30}
repo=$(cd "$(dirname "$0")/.." && pwd)
fixture="$repo/orv-core/tests/interop/fixture_server.mjs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DEBUG ORV_ALLOW_HEADLESS_BRAIN CLAUDE ORV_INTERNAL
export ORV_PROJECT_PATH="$work" HOME="$work"
# Standard output is not a terminal here: the agent marker lets `brain` run.
export CLAUDECODE=

cd "$work"
"$bin" migrate >/dev/null
"$bin" connect weather node -- "$fixture" --routing-tools >/dev/null 2>&1
# The sentence reaches get_forecast by its keyword; the city is read from
# it by the project's extractor.
printf "[extractors]\ncity = 'regex:in (\\\\w+)'\n" >extractors.toml
sqlite3 orv-core.db "INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority)
                     VALUES ('forecast', 'weather', 'get_forecast', 50)"

brain=("$bin" brain --clean "forecast in Paris")
call=("$bin" call weather get_forecast '{"city":"Paris"}')
# Both must reach the tool, or the comparison says nothing.
for command in brain call; do
  declare -n words=$command
  answer=$("${words[@]}" 2>/dev/null) || { echo "$command failed" >&2; exit 1; }
  [[ $answer == *"Forecast for Paris: sunny"* ]] || { echo "$command: unexpected answer: $answer" >&2; exit 1; }
done

# hyperfine splits each command into words itself (--shell=none).
brain_line="$bin brain --clean 'forecast in Paris'"
call_line="$bin call weather get_forecast '{\"city\":\"Paris\"}'"
for ((i = 0; i < rounds; i++)); do
  if ((i % 2 == 0)); then first=$brain_line second=$call_line; else first=$call_line second=$brain_line; fi
  hyperfine --shell=none --warmup 1 --runs 5 --export-json "$work/round$i.json" "$first" "$second" \
    >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err"; exit 1; }
done

python3 - "$work" "$rounds" "$call_line" "$brain_line" <<'PY'
import json, math, statistics, sys
work, rounds, baseline, measured = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
times = {baseline: [], measured: []}
for i in range(rounds):
    for x in json.load(open(f"{work}/round{i}.json"))["results"]:
        times[x["command"]] += x["times"]

def p99(v):
    v = sorted(v)
    return v[max(0, math.ceil(0.99 * len(v)) - 1)]

base = times[baseline]
bm, bp = statistics.median(base), p99(base)
print(f'{"":<24} {"runs":>5} {"median":>11} {"ratio":>7}   {"p99":>11} {"ratio":>7}')
for label, name in (("call (baseline)", baseline), ("brain --clean", measured)):
    v = times[name]
    m, p = statistics.median(v), p99(v)
    print(f'{label:<24} {len(v):>5} {m*1e3:8.3f} ms x{m/bm:6.2f}   {p*1e3:8.3f} ms x{p/bp:6.2f}')
PY
