# The everyday commands. `make run` and `make test` set up what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DECHOCUBE_WERROR=ON
endif

.PHONY: setup configure build run test sanitize bench bench-render freestanding web test-web clean

setup:
	@scripts/setup-debian.sh

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Only the program itself: playing needs neither the tests nor the benchmarks.
run: configure
	cmake --build $(BUILD) -j$(JOBS) --target echocube
	./$(BUILD)/echocube

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The tests again with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="$(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DECHOCUBE_SANITIZE=ON -DECHOCUBE_BENCH=OFF"

# Every source of the show's core compiled freestanding against the machine seam
# alone, for x86-64 and for 32-bit x86 (-m32 needs g++-multilib: the dos group).
freestanding: configure
	@scripts/setup-debian.sh dos
	cmake --build $(BUILD) -j$(JOBS) --target echocube_core
	JOBS=$(JOBS) scripts/check-freestanding $(BUILD)/generated

# The whole show against the memory floor of its stream, and with the plain span filler.
bench: configure
	cmake --build $(BUILD) -j$(JOBS) --target echocube_show_bench echocube_show_bench_plain_filler
	bench/show-speed $(BUILD)

# The renderer's inner loops (Google Benchmark).
bench-render: configure
	cmake --build $(BUILD) -j$(JOBS) --target echocube_bench
	./$(BUILD)/echocube_bench

# The web page in build-web/ (index.html, echocube.js, echocube.wasm), built with
# Emscripten from the same sources; the artwork comes from the native build's generator.
WEB_BUILD ?= build-emscripten
web: configure
	@scripts/setup-debian.sh web
	cmake --build $(BUILD) -j$(JOBS) --target echocube_assetgen
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release \
		-DECHOCUBE_ASSETGEN=$(CURDIR)/$(BUILD)/echocube_assetgen -DECHOCUBE_WEB_DIR=$(CURDIR)/build-web $(CMAKE_FLAGS)
	NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD) -j$(JOBS)

# The page in headless Chromium against the native program: digests and a screenshot.
test-web: web
	cmake --build $(BUILD) -j$(JOBS) --target echocube
	tests/web/page_test.py --native $(BUILD)/echocube --page build-web

clean:
	rm -rf build build-sanitize build-emscripten build-web
