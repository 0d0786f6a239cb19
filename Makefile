# The README's two commands: `make run` and `make test`. Both install what
# they need first (scripts/setup.sh is idempotent). The programs of a build
# are in its bin/ folder, laid out as an install lays them.
BUILD_RELEASE ?= build/release
BUILD_TEST ?= build/test
JOBS ?= $(shell nproc)

.PHONY: setup run test build-release build-test bench fuzz

setup:
	bash scripts/setup.sh

build-release: setup
	cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF
	cmake --build $(BUILD_RELEASE)

# The main job in a throw-away project: memories, the daemon, one prompt
# through orv-hook, one MCP tools/list, a clean stop.
run: build-release
	bash scripts/demo.sh $(BUILD_RELEASE)/bin

build-test: setup
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON
	cmake --build $(BUILD_TEST)

test: build-test
	cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each, from a new seed unless one is
# given (the seed is printed, so a fault can be replayed with FUZZ_SEED=...).
FUZZ_SECONDS ?= 300
FUZZ_SEED ?= $(shell date +%s)
fuzz: build-test
	@for t in $(BUILD_TEST)/fuzz/fuzz_*; do \
	  n=$${t##*/fuzz_}; \
	  (cd $(BUILD_TEST)/fuzz && ./fuzz_$$n --seconds $(FUZZ_SECONDS) --seed $(FUZZ_SEED) --max-len 65536 $(CURDIR)/fuzz/corpus/$$n) || exit 1; \
	done

bench: build-release
	bash bench/startup.sh $(BUILD_RELEASE)/bin/orv-core
	bash bench/hook_version.sh $(BUILD_RELEASE)/bin/orv-hook
	bash bench/migrate.sh $(BUILD_RELEASE)/bin/orv-core
	bash bench/brain_command.sh $(BUILD_RELEASE)/bin/orv-core
	bash bench/board-list.sh $(BUILD_RELEASE)/bin/orv-core
	cmake --build $(BUILD_RELEASE) --target bench_run
