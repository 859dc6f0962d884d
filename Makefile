# Entry points: `make run` and `make test` install what is missing, build and go.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
DATA       ?= $(HOME)/.local/share/tovra-server
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30

.PHONY: deps build build-asan run client package test test-release test-asan test-thread-safety bench fuzz clean

deps:
	@./scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVRA_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/server/tovra-server ]; then \
	  exec $(BUILD)/server/tovra-server --data "$(DATA)" run; \
	else \
	  echo "tovra-server is not built yet"; exit 1; \
	fi

# The desktop client; ARGS go to it (ARGS="--profile work").
client: build
	@exec $(BUILD)/app/tovra $(ARGS)

# The client's Debian package, $(BUILD)/tovra-<version>.deb (packaging/).
# Builds only what the package holds.
package: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target tovra_deb

test-release: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Clang's -Wthread-safety over the engine's lock annotations (under a
# minute; skipped without clang++).
test-thread-safety: build
	@cmake --build $(BUILD) --target thread_safety

test: test-thread-safety test-release test-asan

# Benchmarks also need programs they compare with (scripts/install-deps --bench).
bench: build
	@./scripts/install-deps --bench
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

# Builds every libFuzzer target (clang) and runs each for FUZZ_SECONDS seconds.
fuzz: deps
	@./scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
