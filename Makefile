# Wraps CMake. `make test` installs what is missing, builds and runs every test,
# plain and under the sanitizers; `make demo` renders the example sounds into out/.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build test test-plain test-asan test-tsan demo bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

test: test-plain test-asan test-tsan

test-plain: build
	@cd build && OPENBLAS_NUM_THREADS=1 ctest --output-on-failure -j $(JOBS) -LE tsan

# AddressSanitizer + UndefinedBehaviorSanitizer over the whole suite.
test-asan: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=address $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 OPENBLAS_NUM_THREADS=1 ctest --output-on-failure -j $(JOBS) -LE tsan

# ThreadSanitizer over the cross-thread tests (label "tsan").
test-tsan: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target vesk_tsan_tests
	@cd build-tsan && TSAN_OPTIONS=halt_on_error=1 OPENBLAS_NUM_THREADS=1 ctest --output-on-failure -j $(JOBS) -L tsan

demo: build
	@scripts/demo

bench: deps
	@cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-release -j $(JOBS) --target benchmarks
	@scripts/run-benchmarks build-release/bin

clean:
	rm -rf build build-asan build-tsan build-release
