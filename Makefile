# Wraps CMake. `make` builds what a user runs, in Release: the renderer, the plug-ins and the
# Pd externals, installing only what those need. `make test` installs what is missing, builds and runs every test, plain and
# under the sanitizers; `make demo` renders the example sounds into out/; `make pd-package`
# writes the Pd package (build/pd-package/), `make max-package` the Max package for Windows
# and macOS (build/max-package/), its externals cross-built with mingw-w64 in build-max/ and
# with zig in build-mac/.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The nested makes of CMake's build say nothing of the folders they enter.
MAKEFLAGS += --no-print-directory

.PHONY: all deps build max-build mac-build libcxx-build test-arm64 test test-plain test-asan test-tsan demo pd-package max-package bench bench-long fuzz clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)
	@echo "Built: the renderer $(CURDIR)/build/bin/vesk-render, the Pd externals $(CURDIR)/build/pd/"
	@echo "  and the objects as plug-ins of the stand-in Max host $(CURDIR)/build/plugins/; make demo renders examples into out/"

# The Windows externals, the stand-in host as MaxAPI.dll and MaxAudio.dll, and
# vesk-maxhost.exe, cross-built with mingw-w64 (the portable FFT, no BLAS), and the Windows Pd
# externals (build-max/pd/).
max-build:
	@scripts/install-deps --windows
	@cmake -S . -B build-max -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-max -j $(JOBS)

# The macOS plug-ins, universal bundles in build-mac/plugins/, and the Pd externals of each
# architecture (build-mac/<arch>/pd/): each architecture cross-built with zig's clang and
# libc++ (build-mac/arm64, build-mac/x86_64; the portable FFT, no BLAS) and linked by
# ld64.lld, then the bundles joined.
MAC_ARCHS := arm64 x86_64
mac-build:
	@scripts/install-deps --mac
	@for arch in $(MAC_ARCHS); do \
	  cmake -S . -B build-mac/$$arch -DCMAKE_TOOLCHAIN_FILE=cmake/zig-macos.cmake -DVESK_MAC_ARCH=$$arch -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null && \
	  cmake --build build-mac/$$arch -j $(JOBS) --target max_plugins pd_externals || exit 1; \
	done
	@scripts/mac-universal build-mac/arm64 build-mac/x86_64 build-mac/plugins

# The core, the bindings and the programs built with clang and libc++, the C++ library of
# Apple's toolchain, so that nothing needs more of the library than a Mac has (no tests:
# GoogleTest's library is built for libstdc++).
libcxx-build:
	@scripts/install-deps --test
	@CC=clang CXX=clang++ cmake -S . -B build-libcxx -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-libcxx -j $(JOBS)

# The core, the objects' clients and their tests cross-built for 64-bit ARM Linux in the
# plug-ins' configuration and run under qemu-user: the tests of the core's floors, and of the
# objects' the renders they record, which are checked in the same configuration here too
# (build-core/), so that both give them bit for bit.
test-arm64:
	@scripts/install-deps --test
	@cmake -S . -B build-core -DVESK_CORE_TESTS=ON -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-core -j $(JOBS) --target vesk_tests_objects
	@cd build-core && ctest --output-on-failure -j $(JOBS) -R RendersAreTheSameOnEveryProcessor
	@cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-arm64 -j $(JOBS)
	@cd build-arm64 && ctest --output-on-failure -j $(JOBS) -LE 'tsan|objects' && \
	  ctest --output-on-failure -j $(JOBS) -R RendersAreTheSameOnEveryProcessor

test: test-plain test-asan test-tsan libcxx-build test-arm64

# vesk_check: the test programs, test plug-ins and fuzz replays, beside the default build;
# the tests of the Windows externals (tests/host/max/windows/) run those of build-max/ under
# Wine, and tests/host/max/macos/ checks the bundles of build-mac/.
test-plain: build max-build mac-build
	@scripts/install-deps --test
	@cmake -S . -B build -DBUILD_TESTING=ON -DVESK_WINDOWS_BUILD=$(CURDIR)/build-max -DVESK_MAC_BUILD=$(CURDIR)/build-mac >/dev/null
	@cmake --build build -j $(JOBS) --target vesk_check
	@cd build && ctest --output-on-failure -j $(JOBS) -LE tsan

# AddressSanitizer + UndefinedBehaviorSanitizer over the whole suite. The thread-local blocks
# that glibc 2.36 allocates for a loaded plug-in are not followed (intercept_tls_get_addr=0):
# GCC 12's runtime takes some of them, by their address alone, for an older glibc's layout and
# reads a size out of the heap, and the leak check at exit then scans that range and crashes.
test-asan:
	@scripts/install-deps --test
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=address $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS) --target all vesk_check
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -LE tsan

# ThreadSanitizer over the cross-thread tests (label "tsan"), with what tests/tsan.supp says it
# cannot see ordered.
test-tsan:
	@scripts/install-deps --test
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target vesk_tsan_tests
	@cd build-tsan && TSAN_OPTIONS=halt_on_error=1:suppressions=$(CURDIR)/tests/tsan.supp ctest --output-on-failure -j $(JOBS) -L tsan

demo: build
	@scripts/demo

# The three externals for Linux, Windows (build-max/pd/) and macOS (build-mac/, joined into
# one file for both processors), with their help patches, the example sound, a README and the
# licence: build/pd-package/vesk/ and the archive Pd's package manager installs,
# build/pd-package/vesk[v<version>](Darwin-amd64-32)(Darwin-arm64-32)(Linux-amd64-32)(Windows-amd64-32).dek.
pd-package: build max-build mac-build
	@cmake -S . -B build -DVESK_WINDOWS_BUILD=$(CURDIR)/build-max -DVESK_MAC_BUILD=$(CURDIR)/build-mac >/dev/null
	@cmake --build build -j $(JOBS) --target pd_package

# The Max package: build/max-package/Vesk/ (externals/ from build-max/ and build-mac/; help/,
# docs/, examples/, init/ and package-info.json from vesk-maxdocs) and its archive
# build/max-package/Vesk.zip.
max-package: build max-build mac-build
	@scripts/max-package build build-max build-mac/plugins build/max-package

bench:
	@scripts/install-deps --test
	@cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-release -j $(JOBS) --target benchmarks
	@scripts/run-benchmarks build-release/bin
	@python3 bench/distance_kernel_cycles.py

# The three objects on 1-, 5- and 10-minute sources on two cores, each goal a ratio against an
# earlier commit's build, the numpy pipelines or the kernel's bound, measured in the same run
# (about an hour, ~16 GB of memory; not part of `make test`).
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
	rm -rf build build-asan build-tsan build-release build-fuzz build-max build-libcxx build-mac build-arm64 build-core build-baseline
	-@git worktree prune 2>/dev/null
