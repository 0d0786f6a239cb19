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
	cmake --build $(BUILD_RELEASE) --target bench
	$(BUILD_RELEASE)/orv-core/bench_db_open --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
	$(BUILD_RELEASE)/orv-core/bench_vector_scan
	$(BUILD_RELEASE)/orv-core/bench_daemon_status $(BUILD_RELEASE)/bin/orv-core
	$(BUILD_RELEASE)/orv-core/bench_daemon_search $(BUILD_RELEASE)/bin/orv-core
	/usr/bin/python3 orv-core/tests/models/make_models.py $(BUILD_RELEASE)/bench_models
	ORV_BENCH_TINY_MODEL=$(BUILD_RELEASE)/bench_models/bert ORT_DYLIB_PATH=$(CURDIR)/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1 $(BUILD_RELEASE)/orv-core/bench_memory_sync
	$(BUILD_RELEASE)/orv-core/bench_memory_search
	$(BUILD_RELEASE)/orv-core/bench_turn_writes
	$(BUILD_RELEASE)/orv-core/bench_capture_ide
	$(BUILD_RELEASE)/orv-core/bench_db_lookups
	$(BUILD_RELEASE)/orv-core/bench_list_tools_db
	$(BUILD_RELEASE)/orv-core/bench_mcp_stdio $(BUILD_RELEASE)/bin/orv-core
	$(BUILD_RELEASE)/orv-core/bench_mcp_client_call
	$(BUILD_RELEASE)/orv-core/bench_mcp_pool_call
	$(BUILD_RELEASE)/orv-core/bench_parameter_engine
	$(BUILD_RELEASE)/orv-core/bench_semantic_tool_matches
	$(BUILD_RELEASE)/orv-core/bench_parallel_calls $(BUILD_RELEASE)/bin/orv-core
	$(BUILD_RELEASE)/orv-core/bench_mcp_http_client
	$(BUILD_RELEASE)/orv-core/bench_mcp_http $(BUILD_RELEASE)/bin/orv-core
	ORV_BENCH_TINY_MODEL=$(BUILD_RELEASE)/bench_models/bert ORT_DYLIB_PATH=$(CURDIR)/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1 $(BUILD_RELEASE)/orv-core/bench_daemon_prompt $(BUILD_RELEASE)/bin/orv-core
	$(BUILD_RELEASE)/orv-core/bench_hook_prompt $(BUILD_RELEASE)/bin/orv-core $(BUILD_RELEASE)/bin/orv-hook
	ORV_BENCH_TINY_MODEL=$(BUILD_RELEASE)/bench_models/bert ORT_DYLIB_PATH=$(CURDIR)/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1 $(BUILD_RELEASE)/orv-core/bench_memory_swap
