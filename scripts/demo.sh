#!/usr/bin/env bash
# The main job, end to end, in a throw-away project: a few memories, the
# memory daemon started, one prompt through orv-hook (printing the block an
# assistant would inject), one MCP tools/list through `orv-core mcp-server`,
# then a clean stop. Needs no embedding model and no LLM: the keyword search
# finds the memories. Exits non-zero when a step fails.
#   scripts/demo.sh path/to/bin      (the folder holding orv-core and orv-hook)
set -euo pipefail

bin=$(realpath "${1:?usage: scripts/demo.sh path/to/bin}")
core="$bin/orv-core"
hook="$bin/orv-hook"
for program in "$core" "$hook"; do
  [ -x "$program" ] || { echo "demo: $program is not built" >&2; exit 1; }
done

proj=$(mktemp -d "${TMPDIR:-/tmp}/orv-demo.XXXXXX")
state="$proj/.orv"
started=0
pid=""

step() { printf '\n== %s\n' "$*"; }
fail() { echo "demo: $*" >&2; exit 1; }

# Waits up to 5 s for the daemon's process to end; fails when it has not.
daemon_gone() {
  [ -n "$pid" ] || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

# Whatever happened: stop the daemon this script started (and only that
# one), then remove the project.
cleanup() {
  local code=$?
  if [ "$started" = 1 ]; then
    "$core" daemon stop >/dev/null 2>&1 || true
    [ -n "$pid" ] || pid=$(tr -dc '0-9' 2>/dev/null < "$state/daemon.pid" || true)
    if ! daemon_gone; then
      echo "demo: the daemon (pid $pid) did not stop; killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
      [ "$code" = 0 ] && code=1
    fi
  fi
  rm -rf "$proj"
  exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Everything the programs read or write stays inside the project: no model
# runtime, no settings or keys of the person running the demo.
export ORV_PROJECT_PATH="$proj" HOME="$proj"
unset XDG_CONFIG_HOME ORT_DYLIB_PATH DEBUG
cd "$proj"

step "A throw-away project: $proj"
mkdir -p "$state/workspace/memory"
cat > "$state/workspace/memory/$(date +%F).md" <<'EOF'
- [PREF] The user drinks genmaicha tea every morning
- [FACT] The cat is called Miso
EOF
cat > "$state/workspace/memory/$(date -d yesterday +%F).md" <<'EOF'
- [DECISION] The build uses Ninja and ccache
EOF
sed 's/^/  /' "$state"/workspace/memory/*.md

step "orv-core daemon start --background"
"$core" daemon start --background || fail "the daemon did not start"
started=1
for _ in $(seq 300); do [ -S "$state/daemon.sock" ] && break; sleep 0.1; done
[ -S "$state/daemon.sock" ] || fail "no daemon socket after 30 s (see $state/daemon.log)"
pid=$(tr -dc '0-9' 2>/dev/null < "$state/daemon.pid" || true)
echo "  pid ${pid:-unknown}, answering on $state/daemon.sock"

step "A prompt through orv-hook sock prompt"
prompt="which tea do I drink in the morning?"
event=$(printf '{"session_id":"demo","cwd":"%s","prompt":"%s"}' "$proj" "$prompt")
echo "  prompt: $prompt"
# The first index may still be running: ask again until the memory is found.
answer=""
for _ in $(seq 100); do
  answer=$(printf '%s' "$event" | "$hook" sock prompt)
  case "$answer" in *genmaicha*) break ;; esac
  sleep 0.2
done
block=$(printf '%s' "$answer" | python3 -c \
  'import json, sys; print(json.load(sys.stdin)["hookSpecificOutput"]["additionalContext"])' \
  2>/dev/null) ||
  fail "the hook's answer is not its JSON: $answer"
echo "  injected block:"
printf '%s\n' "$block" | sed 's/^/  | /'
case "$block" in
  *DEGRADED*) fail "the hook could not reach the daemon" ;;
  *genmaicha*) ;;
  *) fail "the remembered fact was not injected" ;;
esac

step "MCP tools/list through orv-core mcp-server"
replies=$(printf '%s\n' \
  '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"orv-demo","version":"1"}}}' \
  '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/list"}' | "$core" mcp-server) ||
  fail "mcp-server failed"
printf '%s\n' "$replies" | python3 -c '
import json, sys
replies = {m.get("id"): m for m in map(json.loads, filter(str.strip, sys.stdin))}
info = replies[1]["result"]["serverInfo"]
tools = [t["name"] for t in replies[2]["result"]["tools"]]
print("  server:", info["name"], info.get("version", ""))
print("  %d tools:" % len(tools))
for name in tools:
    print("    " + name)
' || fail "unexpected MCP replies: $replies"

step "orv-core daemon stop"
"$core" daemon stop || fail "the daemon did not stop"
daemon_gone || fail "the daemon (pid $pid) is still running 5 s after its stop"
started=0
echo "  stopped"
echo
echo "Done: the memories were found and injected, the MCP server listed its tools."
