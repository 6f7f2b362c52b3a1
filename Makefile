# Thin layer over the CMake presets; CMakePresets.json holds the real settings.
JOBS ?= $(shell nproc)

.PHONY: all build run test bench exhaustive fuzz package install clean

all: build

build:
	@test -f build/CMakeCache.txt || cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	./build/reachrate

test: build
	@test -f build-sanitize/CMakeCache.txt || cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset release
	ctest --preset sanitize

exhaustive: build
	ctest --preset exhaustive

bench:
	@test -f build-bench/CMakeCache.txt || cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	./build-bench/bench/run_throughput_bench build-bench

package: build
	cd build && cpack -G DEB -B packages

PREFIX ?= /usr/local
install: build
	cmake --install build --prefix $(PREFIX)

clean:
	rm -rf build build-debug build-sanitize build-bench build-fuzz
