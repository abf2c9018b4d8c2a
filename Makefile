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
# `make run` serves from a Release tree of its own, without the contract checks the test tree
# evaluates (TW_ASSERT, src/util/assert.hpp), and builds only the server there.
RUN_DIR ?= build-run
SANITIZE_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
# The test binaries whose entries `make tsan` runs (a regular expression over the ctest labels,
# which name the binary: test_storage, test_util, ...); empty runs them all.
TSAN_LABELS ?=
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

.PHONY: run server test deps build sanitize tsan fuzz bench format clean install deb

deps:
	@bash scripts/install-deps

# The tree `make test` builds checks callers' contracts: a broken invariant aborts the test that
# met it. Configured again when this file changes, so a tree made before keeps up with it.
$(BUILD_DIR)/build.ninja: Makefile | deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_ASSERTIONS=ON \
		$(CMAKE_UNITY) >/dev/null
	@touch $@

build: deps $(BUILD_DIR)/build.ninja
	@cmake --build $(BUILD_DIR) -j $(JOBS)

$(RUN_DIR)/build.ninja: Makefile | deps
	@cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_ASSERTIONS=OFF \
		-DTARNWICK_BUILD_BENCH=OFF >/dev/null
	@touch $@

# The server as people run it, installed and packaged: the Release tree without the checks.
server: deps $(RUN_DIR)/build.ninja
	@cmake --build $(RUN_DIR) -j $(JOBS) --target tarnwick-server

run: server
	./$(RUN_DIR)/tarnwick-server serve

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS)

install: server
	@DESTDIR="$(DESTDIR)" PREFIX="$(PREFIX)" SYSCONFDIR="$(SYSCONFDIR)" \
		bash scripts/install-server $(RUN_DIR)/tarnwick-server

deb: server
	@bash scripts/make-deb $(RUN_DIR)/tarnwick-server $(RUN_DIR)

sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON \
		-DTARNWICK_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(JOBS)

# The thread sanitizer: a data race (or a lock-order inversion) fails the test that met it. The
# web client is left out (its browser tests would drive a server many times slower for nothing
# the client does with threads). TSAN_LABELS='test_util|test_storage' runs those binaries only.
tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TSAN=ON \
		-DTARNWICK_BUILD_BENCH=OFF -DTARNWICK_WEB=OFF >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	@cd $(TSAN_DIR) && TSAN_OPTIONS="$$TSAN_OPTIONS halt_on_error=1 second_deadlock_stack=1 \
		suppressions=$(CURDIR)/tests/tsan.supp" ctest --output-on-failure -j $(JOBS) \
		$(if $(TSAN_LABELS),-L '$(TSAN_LABELS)')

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
	rm -rf $(BUILD_DIR) build-unity $(RUN_DIR) $(SANITIZE_DIR) $(TSAN_DIR) $(FUZZ_DIR)
