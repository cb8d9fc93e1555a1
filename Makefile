# `make run` and `make test` install what is missing, build and run or test.
BUILD ?= build/release
JOBS ?= $(shell nproc)
# ccache keys on paths relative to the checkout, so a fresh clone in another folder hits the cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all deps build run test test-asan fuzz install clean frontend

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORV_WERROR=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The unit tests under AddressSanitizer and UBSan.
test-asan: deps
	@cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORV_SANITIZE=ON -DTORV_BUILD_BENCH=OFF >/dev/null
	@cmake --build build/asan -j $(JOBS)
	@cd build/asan && ctest --output-on-failure -j $(JOBS) --timeout 900

# Bounded fuzzing of the parsers of outside input (fuzz/README.md): FUZZ_SECONDS per target (and
# at most FUZZ_RUNS executions when set), FUZZ_TARGETS to pick some. Findings land in fuzz/findings/.
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?= 0
FUZZ_TARGETS ?= json version_json servers_dat level_dat deep_link jwt crash_report log_censor extract api_router \
  party_inbound experience_manifest catalogue world_sync release_feed minisign deploy_manifest deploy_bundle \
  assistant_patterns url_rules
fuzz: deps
	@cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DTORV_SANITIZE=ON \
	  -DTORV_BUILD_FUZZ=ON -DTORV_BUILD_TESTS=OFF -DTORV_BUILD_BENCH=OFF >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@FUZZ_RUNS=$(FUZZ_RUNS) bash fuzz/run.sh build/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Installs the program, its desktop entry (which registers the `torv` link scheme) and icons.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)
	-@command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q $(PREFIX)/share/applications || true

clean:
	rm -rf build
