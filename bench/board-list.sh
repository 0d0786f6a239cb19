#!/usr/bin/env bash
# What `orv-core board list --json` costs over a board of 10,000 tasks, as a
# ratio against the sqlite3 shell running the same SELECT on the same file
# in its JSON mode: both print every row as JSON, so the ratio is what the
# start-up, the store and the JSON writer add to the query itself. Beside
# them, on the same scale, the listing of one row: the start-up's share.
# Prints the medians and their ratio. Not a test: run it by hand.
#   bench/board-list.sh path/to/orv-core [runs]
set -euo pipefail
bin=$(realpath "${1:?usage: bench/board-list.sh path/to/orv-core [runs]}")
runs=${2:-30}
for tool in sqlite3 hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "board-list.sh needs $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DEBUG ORV_BOARD_DB
export ORV_PROJECT_PATH="$work"
cd "$work"

"$bin" board migrate --init >/dev/null
# 10,000 tasks of mixed status, assignee and priority, none archived, each
# updated at its own second.
sqlite3 board.db >/dev/null <<'SQL'
PRAGMA trusted_schema = ON;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO tasks (id, title, body, status, assignee, priority, created_at, updated_at)
SELECT printf('t_%08x', i), 'Task number ' || i, 'The body of task ' || i || ', a line of plain text.',
       CASE i % 5 WHEN 0 THEN 'done' WHEN 1 THEN 'todo' WHEN 2 THEN 'running' ELSE 'ready' END,
       CASE i % 3 WHEN 0 THEN NULL ELSE 'agent-' || (i % 7) END,
       i % 101,
       datetime('2026-01-01', '+' || i || ' seconds'),
       datetime('2026-01-01', '+' || (i * 7 % 10000) || ' seconds')
FROM n;
PRAGMA wal_checkpoint(TRUNCATE);
SQL

# The statement the listing runs without filters.
select="SELECT id, board_id, title, status, assignee, priority, tenant_id, workspace, current_step_key, created_at, updated_at FROM tasks WHERE status != 'archived' ORDER BY priority DESC, updated_at DESC LIMIT 10000"

# Both print all the rows (the first run also makes the project's core file).
for count in "$("$bin" board list --json --limit 10000 | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')" \
             "$(sqlite3 -json board.db "$select" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')"; do
  [ "$count" = 10000 ] || { echo "expected 10000 rows, got $count" >&2; exit 1; }
done

hyperfine --shell=none --warmup 3 --runs "$runs" --export-json "$work/result.json" \
  "sqlite3 -json board.db \"$select\"" "$bin board list --json --limit 10000" \
  "$bin board list --json --limit 1" >/dev/null \
  2>"$work/hyperfine.err" || { cat "$work/hyperfine.err"; exit 1; }

python3 - "$work/result.json" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
names = ["sqlite3 -json (same SELECT)", "orv-core board list --json", "  the same, --limit 1"]
medians = [statistics.median(r["times"]) for r in results]
print(f'{"":<30} {"runs":>5} {"median":>11} {"mean":>11} {"ratio":>7}')
for name, r, m in zip(names, results, medians):
    print(f'{name:<30} {len(r["times"]):>5} {m*1e3:8.2f} ms {r["mean"]*1e3:8.2f} ms x{m/medians[0]:6.2f}')
PY
