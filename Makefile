# Wraps CMake. `make` builds what a user runs, in Release: the renderer, the plug-ins and the
# Pd externals. `make test` installs what is missing, builds and runs every test, plain and
# under the sanitizers; `make demo` renders the example sounds into out/; `make pd-package`
# writes the Pd package (build/pd-package/), `make max-package` the Max package for Windows
# and macOS (build/max-package/), its externals cross-built with mingw-w64 in build-max/ and
# with zig in build-mac/.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build max-build mac-build libcxx-build test test-plain test-asan test-tsan demo pd-package max-package bench bench-long fuzz clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

# The Windows externals, the stand-in host as MaxAPI.dll and MaxAudio.dll, and
# vesk-maxhost.exe, cross-built with mingw-w64 (the portable FFT, no BLAS).
max-build: deps
	@cmake -S . -B build-max -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-max -j $(JOBS)

# The macOS plug-ins, universal bundles in build-mac/plugins/: each architecture cross-built
# with zig's clang and libc++ (build-mac/arm64, build-mac/x86_64; the portable FFT, no BLAS)
# and linked by ld64.lld, then joined.
MAC_ARCHS := arm64 x86_64
mac-build:
	@scripts/install-deps --mac
	@for arch in $(MAC_ARCHS); do \
	  cmake -S . -B build-mac/$$arch -DCMAKE_TOOLCHAIN_FILE=cmake/zig-macos.cmake -DVESK_MAC_ARCH=$$arch -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null && \
	  cmake --build build-mac/$$arch -j $(JOBS) --target max_plugins || exit 1; \
	done
	@scripts/mac-universal build-mac/arm64 build-mac/x86_64 build-mac/plugins

# The core, the bindings and the programs built with clang and libc++, the C++ library of
# Apple's toolchain, so that nothing needs more of the library than a Mac has (no tests:
# GoogleTest's library is built for libstdc++).
libcxx-build: deps
	@CC=clang CXX=clang++ cmake -S . -B build-libcxx -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-libcxx -j $(JOBS)

test: test-plain test-asan test-tsan libcxx-build

# vesk_check: the test programs, test plug-ins and fuzz replays, beside the default build;
# the tests of the Windows externals (tests/host/max/windows/) run those of build-max/ under
# Wine, and tests/host/max/macos/ checks the bundles of build-mac/.
test-plain: build max-build mac-build
	@cmake -S . -B build -DVESK_WINDOWS_BUILD=$(CURDIR)/build-max -DVESK_MAC_BUILD=$(CURDIR)/build-mac >/dev/null
	@cmake --build build -j $(JOBS) --target vesk_check
	@cd build && ctest --output-on-failure -j $(JOBS) -LE tsan

# AddressSanitizer + UndefinedBehaviorSanitizer over the whole suite.
test-asan: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=address $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS) --target all vesk_check
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -LE tsan

# ThreadSanitizer over the cross-thread tests (label "tsan").
test-tsan: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target vesk_tsan_tests
	@cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -L tsan

demo: build
	@scripts/demo

# The three externals stripped, with their help patches, the example sound, a README and the
# licence: build/pd-package/vesk/ and the archive Pd's package manager installs,
# build/pd-package/vesk[v<version>](Linux-amd64-32).dek.
pd-package: build
	@cmake --build build -j $(JOBS) --target pd_package

# The Max package: build/max-package/Vesk/ (externals/ from build-max/ and build-mac/; help/,
# docs/, examples/, init/ and package-info.json from vesk-maxdocs) and its archive
# build/max-package/Vesk.zip.
max-package: build max-build mac-build
	@scripts/max-package build build-max build-mac/plugins build/max-package

bench: deps
	@cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-release -j $(JOBS) --target benchmarks
	@scripts/run-benchmarks build-release/bin

# vesk.meshroam~ on 1- and 10-minute sources on two cores, beside a numpy/scipy pipeline and
# the goals (minutes, ~15 GB of memory; not part of `make test`).
bench-long:
	@JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" scripts/bench-long-sources

# Every fuzz target for FUZZ_SECONDS (one core each, at most FUZZ_JOBS at once), growing its
# corpus in build-fuzz/corpus/ from the committed one; what crashes lands in build-fuzz/crashes/
# (copy it into fuzz/corpus/<target>/ once fixed, so that `make test` replays it).
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 4
fuzz:
	@scripts/install-deps --fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=address -DVESK_FUZZ=ON -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@scripts/run-fuzz build-fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf build build-asan build-tsan build-release build-fuzz build-max build-libcxx build-mac
