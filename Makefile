# The everyday commands. `make run` and `make test` set up what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DECHOCUBE_WERROR=ON
endif

# Where `make install` puts the program (and what `make uninstall` removes from):
# PREFIX, staged under DESTDIR if given.
PREFIX ?= /usr/local
DESTDIR ?=
INSTALLED_TARGETS := echocube echocube_window echocube_data

DOS_BUILD ?= build-dos
.PHONY: install uninstall deb install-deb fresh-check dist setup configure build run test window-check sanitize bench bench-outputs bench-pacing bench-render bench-seek freestanding layers format format-check clean dos test-dos bench-dos web test-web

setup:
	@scripts/setup-debian.sh

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Only the program itself: playing needs neither the tests nor the benchmarks.
run: configure
	cmake --build $(BUILD) -j$(JOBS) --target echocube
	./$(BUILD)/echocube

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The whole show in a real window under Xvfb, with --stats: a real-time check, so
# run it with nothing else running (never beside a build).
window-check: configure
	@scripts/setup-debian.sh window
	cmake --build $(BUILD) -j$(JOBS) --target echocube
	scripts/check-window-show $(BUILD)/echocube

# The tests again with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="$(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DECHOCUBE_SANITIZE=ON -DECHOCUBE_BENCH=OFF"

# Every source of the show's core compiled freestanding against the machine seam
# alone, for x86-64 and for 32-bit x86 (-m32 needs g++-multilib: the dos group).
freestanding: configure
	@scripts/setup-debian.sh dos
	cmake --build $(BUILD) -j$(JOBS) --target echocube_core
	JOBS=$(JOBS) scripts/check-freestanding $(BUILD)/generated

# Every include of src/ keeps to the layers (scripts/check-layers says which they are).
layers:
	scripts/check-layers

# The C++ files as .clang-format lays them out: `make format` rewrites them,
# `make format-check` fails, naming the files, if any would change.
CXX_FILES = $(shell git ls-files '*.cpp' '*.hpp')
format:
	@scripts/setup-debian.sh check
	clang-format -i $(CXX_FILES)
format-check:
	@scripts/setup-debian.sh check
	@clang-format --dry-run --Werror $(CXX_FILES) && echo "format-check: every C++ file is laid out as .clang-format says"

# The whole show against the memory floor of its stream, and with the plain span filler.
bench: configure
	cmake --build $(BUILD) -j$(JOBS) --target echocube_show_bench echocube_show_bench_plain_filler
	bench/show-speed $(BUILD)

# The whole show recorded as raw, PNG and GIF beside each one's floor (dd, libpng and
# giflib on every usable processor), in one run: wall and processor time, the cores
# used, the peak size, the ratios. CPUS=0,1 runs it on those processors only; ROUNDS
# sets the runs of each (5). A timed command: the load it ran under is printed.
ROUNDS ?= 5
bench-outputs: configure
	cmake --build $(BUILD) -j$(JOBS) --target echocube echocube_output_floor
	scripts/bench-outputs --build $(BUILD) --rounds $(ROUNDS) $(if $(CPUS),--cpus $(CPUS))

# How closely this machine keeps the window's refresh clock with nothing to draw: the
# floor under --stats' pacing figures. A timed command: run it on an idle machine.
bench-pacing: configure
	cmake --build $(BUILD) -j$(JOBS) --target echocube_pacing_bench
	./$(BUILD)/echocube_pacing_bench

# The renderer's inner loops (Google Benchmark).
bench-render: configure
	cmake --build $(BUILD) -j$(JOBS) --target echocube_bench
	./$(BUILD)/echocube_bench

# The DOS build: build-dos/ECHOCUBE.EXE, ECHOREC.EXE and the layer's self-test
# DOSTEST.EXE, from the core compiled by g++ in 16-bit mode. The artwork generator
# and the EXE tool are built natively first, in build-dos/native.
dos:
	@scripts/setup-debian.sh build dos
	cmake -S . -B $(DOS_BUILD)/native -DCMAKE_BUILD_TYPE=Release -DECHOCUBE_TESTS=OFF -DECHOCUBE_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(DOS_BUILD)/native -j$(JOBS) --target echocube_artwork echocube_mkexe
	$(MAKE) -f src/dos/dos.mk -j$(JOBS) DOS_BUILD=$(DOS_BUILD) NATIVE=$(DOS_BUILD)/native \
	  WERROR=$(if $(filter true,$(CI)),-Werror)

# The DOS programs in DOSBox against the native program: the streams byte for byte,
# the start-up failures' messages and exit codes (an 8086 and a 286 in DOSBox-X, which
# npm's emulators package brings), the entry path as 8086 code, the layer's self-test.
test-dos: build dos
	tests/dos_test.sh $(BUILD)/echocube $(DOS_BUILD)

# The DOS build's pace in DOSBox at cycles=max and at fixed speeds: the whole run's time
# and the share of the refreshes each stage kept. A timed command: run it on an idle
# machine (about a minute a speed). BENCH_DOS_CYCLES picks the speeds.
BENCH_DOS_CYCLES ?= max 20000 12000 10000
bench-dos: dos
	scripts/bench-dos $(DOS_BUILD) $(BENCH_DOS_CYCLES)

# The web page in build-web/ (index.html, echocube.HASH.js, echocube.HASH.wasm and the
# favicons), built with Emscripten from the same sources; the artwork and the icon come
# from the native build's generator.
WEB_BUILD ?= build-emscripten
web: configure
	@scripts/setup-debian.sh web
	cmake --build $(BUILD) -j$(JOBS) --target echocube_assetgen
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release \
		-DECHOCUBE_ASSETGEN=$(CURDIR)/$(BUILD)/echocube_assetgen -DECHOCUBE_WEB_DIR=$(CURDIR)/build-web $(CMAKE_FLAGS)
	NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD) -j$(JOBS)

# The page in headless Chromium against the native program: digests and a screenshot;
# and Lighthouse and axe-core (npm's, as tests/web/package-lock.json pins them,
# installed into $(BUILD)/web-checks/ once for each lock).
WEB_CHECKS = $(BUILD)/web-checks
test-web: web
	cmake --build $(BUILD) -j$(JOBS) --target echocube
	@mkdir -p $(WEB_CHECKS)
	@if ! cmp -s tests/web/package-lock.json $(WEB_CHECKS)/node_modules/.installed-lock.json; then \
		cp tests/web/package.json tests/web/package-lock.json $(WEB_CHECKS)/ && \
		(cd $(WEB_CHECKS) && npm ci --no-audit --no-fund --loglevel=error) && \
		cp tests/web/package-lock.json $(WEB_CHECKS)/node_modules/.installed-lock.json; \
	fi
	tests/web/page_test.py --native $(BUILD)/echocube --checks $(WEB_CHECKS)/node_modules

# What a seek of the player costs, with snapshots and without (Google Benchmark).
bench-seek: configure
	cmake --build $(BUILD) -j$(JOBS) --target echocube_bench
	./$(BUILD)/echocube_bench --benchmark_filter='Seek|Start'

# The program in $(PREFIX)/bin, its window plugin in its private folder
# ($(PREFIX)/lib/echocube, or lib/<multiarch>/echocube for /usr), the manual page,
# the desktop entry, the icons and the metadata under $(PREFIX)/share. The program
# finds its plugin from its own folder, so the installed tree can be moved.
install: configure
	cmake --build $(BUILD) -j$(JOBS) --target $(INSTALLED_TARGETS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

# Everything that `make install` with the same PREFIX and DESTDIR put in place.
uninstall: configure
	cmake --build $(BUILD) -j$(JOBS) --target $(INSTALLED_TARGETS)
	DESTDIR="$(DESTDIR)" scripts/uninstall $(BUILD) $(PREFIX)

# The Debian package, $(BUILD)/echocube_VERSION_ARCH.deb (dpkg-buildpackage and
# debhelper, in a copy of the source under $(BUILD)/deb), checked by lintian.
deb:
	@scripts/setup-debian.sh build package
	scripts/make-deb $(BUILD) $(JOBS)

# The package, built as make deb builds it, then installed with apt-get: as root, or
# through sudo. `apt-get remove echocube` takes it away again.
install-deb: deb
	scripts/as-root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $(abspath $(BUILD))/echocube_*.deb

# A fresh Debian 12 (a minimal system built for the purpose, as root) runs the
# README's commands as written: scripts/check-fresh-machine.
fresh-check:
	@scripts/setup-debian.sh fresh
	scripts/check-fresh-machine

# The release files in dist/: the source archive, the DOS programs' zip, the page's
# zip and SHA256SUMS.
dist: dos web
	@scripts/setup-debian.sh package
	scripts/make-dist --dos $(DOS_BUILD) --web build-web --out dist

clean:
	rm -rf build build-sanitize $(DOS_BUILD) $(WEB_BUILD) build-web
