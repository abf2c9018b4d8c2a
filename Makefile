# The two commands a fresh Debian 12 machine needs: `make run` and `make test`.
# UNITY=1 builds every target as a unity build (batches of UNITY_BATCH sources compiled as one)
# in its own tree: CI's cold build takes a fraction of the time. Developers keep the default
# per-file build, where a change recompiles only its own file. A cold 2-core build of the API
# module and its tests (and the modules below them) took 219 s in batches of eight, 317 s in
# batches of four.
UNITY ?= 0
UNITY_BATCH ?= 8
ifeq ($(UNITY),1)
BUILD_DIR ?= build-unity
CMAKE_UNITY := -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=$(UNITY_BATCH)
endif
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
# The tests mostly wait (on servers, browsers, child processes): twice as many run as JOBS.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR := $(CURDIR)

# `make install` puts the binary, the systemd unit and the settings file in place (DESTDIR,
# PREFIX and SYSCONFDIR honoured: scripts/install-server); `make deb` packages the built binary.
PREFIX ?= /usr/local
SYSCONFDIR ?= /etc
DESTDIR ?=

.PHONY: run test deps build sanitize fuzz bench format clean install deb

deps:
	@bash scripts/install-deps

$(BUILD_DIR)/build.ninja: | deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_UNITY) >/dev/null

build: deps $(BUILD_DIR)/build.ninja
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/tarnwick-server serve

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS)

install: build
	@DESTDIR="$(DESTDIR)" PREFIX="$(PREFIX)" SYSCONFDIR="$(SYSCONFDIR)" \
		bash scripts/install-server $(BUILD_DIR)/tarnwick-server

deb: build
	@bash scripts/make-deb $(BUILD_DIR)/tarnwick-server $(BUILD_DIR)

sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON \
		-DTARNWICK_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each (clang, libFuzzer, ASan and UBSan); not part of test.
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTARNWICK_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	@bash fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS)

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do echo "== $$b"; $$b; done

format:
	@git ls-files -z '*.cpp' '*.hpp' | xargs -0 -P $(JOBS) -n 50 clang-format -i
	@cd web && node_modules/.bin/prettier --write --log-level warn \
		'src/**/*.{ts,tsx,css}' 'scripts/*.mjs' build.mjs public/sw.js eslint.config.mjs

clean:
	rm -rf $(BUILD_DIR) build-unity $(SANITIZE_DIR) $(FUZZ_DIR)
