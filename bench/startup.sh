#!/usr/bin/env bash
# What orv-core costs to start, as a ratio against a trivial C program
# started the same way: the commands that need no network, run in turns
# with the trivial program in one run (each round starts them all, from a
# different one each time), so a change of the machine's load weighs on all
# alike. Prints medians, p99s and their ratios to the trivial program; beside
# them the trivial program linked with orv-core's own shared libraries, the
# part of a start that is the loader's. Given a second program (an earlier
# build, say), its commands without a project take their turns in the same
# rounds, so the two builds are compared in one run. Not a test: run it by
# hand (`make bench`).
#   bench/startup.sh path/to/orv-core [rounds] [path/to/other/orv-core]
set -euo pipefail
bin=$(realpath "${1:?usage: bench/startup.sh path/to/orv-core [rounds] [path/to/other/orv-core]}")
rounds=${2:-400}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
other=()
if [[ -n ${3:-} ]]; then
  cp "$3" "$work/other-orv-core"
  other=("$work/other-orv-core version" "$work/other-orv-core --help" "$work/other-orv-core board create --help"
         "$work/other-orv-core list")
fi

printf 'int main(void) { return 0; }\n' > "$work/trivial.c"
cc -O2 -o "$work/trivial" "$work/trivial.c"

# The timer: spawns each command with its output on /dev/null and waits for
# it, taking the wall time of the whole start, run and exit.
cat > "$work/timer.c" <<'C'
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
extern char** environ;
enum { kMaxCommands = 16, kMaxArgs = 8 };
static char* argv_of[kMaxCommands][kMaxArgs + 1];
static int compare(const void* a, const void* b) {
  const long long x = *(const long long*)a, y = *(const long long*)b;
  return x < y ? -1 : x > y;
}
static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}
static long long run(char** argv, posix_spawn_file_actions_t* quiet) {
  pid_t pid;
  int status;
  const long long start = now_ns();
  if (posix_spawn(&pid, argv[0], quiet, NULL, argv, environ) != 0) return -1;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return now_ns() - start;
}
/* timer <rounds> <warmup> <command> [<command> ...]; each command one
   string of words split at spaces; the first is the floor. */
int main(int argc, char** argv) {
  const int rounds = atoi(argv[1]), warmup = atoi(argv[2]), n = argc - 3;
  if (n < 1 || n > kMaxCommands) return 2;
  for (int c = 0; c < n; ++c) {
    int k = 0;
    for (char* w = strtok(argv[3 + c], " "); w && k < kMaxArgs; w = strtok(NULL, " ")) argv_of[c][k++] = w;
    argv_of[c][k] = NULL;
  }
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  long long* times = calloc((size_t)n * rounds, sizeof *times);
  for (int r = -warmup; r < rounds; ++r) {
    for (int i = 0; i < n; ++i) {
      const int c = (i + (r < 0 ? 0 : r)) % n;
      const long long t = run(argv_of[c], &quiet);
      if (t < 0) { fprintf(stderr, "cannot run %s\n", argv_of[c][0]); return 1; }
      if (r >= 0) times[(size_t)c * rounds + r] = t;
    }
  }
  double median[kMaxCommands], p99[kMaxCommands];
  for (int c = 0; c < n; ++c) {
    long long* t = times + (size_t)c * rounds;
    qsort(t, rounds, sizeof *t, compare);
    median[c] = (rounds % 2 ? t[rounds / 2] : (t[rounds / 2 - 1] + t[rounds / 2]) / 2.0) / 1e6;
    p99[c] = t[(int)(0.99 * (rounds - 1) + 0.5)] / 1e6;
  }
  printf("%-34s %10s %8s   %10s %8s\n", "", "median", "ratio", "p99", "ratio");
  for (int c = 0; c < n; ++c) {
    char name[256] = "";
    for (int k = 0; argv_of[c][k]; ++k) {
      const char* w = k == 0 && strrchr(argv_of[c][k], '/') ? strrchr(argv_of[c][k], '/') + 1 : argv_of[c][k];
      strncat(name, k ? " " : "", sizeof name - strlen(name) - 1);
      strncat(name, w, sizeof name - strlen(name) - 1);
    }
    printf("%-34s %7.3f ms x%7.2f   %7.3f ms x%7.2f\n", name, median[c], median[c] / median[0], p99[c],
           p99[c] / p99[0]);
  }
  return 0;
}
C
cc -O2 -o "$work/timer" "$work/timer.c"

# What the loader maps before main: every library here is paid by every start.
echo "shared libraries loaded at start by $bin:"
ldd "$bin" | sed -n 's/^[[:space:]]*\([^ ]*\).*/  \1/p'

# The trivial program again, linked with the libraries orv-core names
# itself: what those libraries alone cost a start.
libs=()
for name in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  case $name in libc.so* | ld-linux*) ;; *) libs+=("-l:$name") ;; esac
done
cc -O2 -o "$work/trivial-libs" "$work/trivial.c" -Wl,--no-as-needed "${libs[@]}"

# A project folder of its own, its databases made by one first command, so
# that the reading commands below read and never create.
mkdir -p "$work/project"
export HOME="$work/project" ORV_PROJECT_PATH="$work/project"
unset XDG_CONFIG_HOME
cd "$work/project"
"$bin" list >/dev/null 2>&1 || true
"$bin" mem extract-status >/dev/null 2>&1 || true

echo "$rounds rounds, each command once per round:"
"$work/timer" "$rounds" 20 "$work/trivial" "$work/trivial-libs" "$bin version" "$bin --help" "$bin board create --help" \
  "$bin list" "$bin integrations list" "$bin tools brain" "$bin mem extract-status" "${other[@]}"
