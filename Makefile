# Thin layer over the CMake presets; CMakePresets.json holds the real settings.
JOBS ?= $(shell nproc)

.PHONY: all build run test bench exhaustive fuzz tidy package install clean deps-run deps-test figures examples \
	generator build-all

all: build

# The Debian packages the targets need, installed only where missing.
deps-run:
	@scripts/install-deps run
deps-test:
	@scripts/install-deps test

# The program alone: the tests are built by make test, in the same tree with
# the same flags, so that no object is built twice.
build: deps-run
	@test -f build/CMakeCache.txt || cmake --preset release
	cmake --build --preset release -j $(JOBS) --target reachrate

run: build
	./build/reachrate

# Everything of the release tree. Configured again (with the same flags, so
# nothing built is built again), so that a tree made before the test
# packages were there now finds them and builds the tests.
build-all: deps-test
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

test: build-all
	@test -f build-sanitize/CMakeCache.txt || cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	@test -f build-tsan/CMakeCache.txt || cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset release
	ctest --preset sanitize
	ctest --preset tsan

exhaustive: build-all
	ctest --preset exhaustive

# The example GeoPackage and DBF tables, made anew from the reaches they hold.
examples: build
	cmake --build --preset release -j $(JOBS) --target make_example_tables
	./build/make_example_tables examples

# Generated reaches for trying large runs: build/generate_reaches COUNT FILE [OBSERVED_FILE].
generator: build
	cmake --build --preset release -j $(JOBS) --target generate_reaches
	@echo "build/generate_reaches COUNT FILE [OBSERVED_FILE]: COUNT generated reaches (and 10 observed points for each)"

# The README's figure: the rating curves of the example reaches.
figures: build
	./build/reachrate -q --plot=doc/example-curves.svg examples/reaches.dat build/example-curves.ftb
	./build/reachrate -q --observed=examples/observed.csv --fit --reach=102,205 \
	  --plot=doc/example-calibration.svg examples/reaches.dat build/example-calibration.ftb 2>/dev/null
	./build/reachrate -q --plot=doc/example-reservoirs.svg --outlets=examples/pond-outlets.csv \
	  examples/pond.csv build/example-reservoirs.ftb

# BEFORE=path/to/an/earlier/reachrate: every path beside that build too.
bench: deps-test
	@test -f build-bench/CMakeCache.txt || cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	./build-bench/bench/run_throughput_bench build-bench $(BEFORE)

package: build
	cd build && cpack -G DEB -B packages

# PREFIX may hold blanks.
PREFIX ?= /usr/local
install: build
	cmake --install build --prefix "$(PREFIX)"

tidy: deps-test build
	clang-tidy -p build --quiet src/main.cpp src/*/*.cpp

FUZZ_SECONDS ?= 60
FUZZ_TARGETS = read_record file_name_reply fixed_fields read_csv_record csv_separator model_section read_observed_points read_ras_section
fuzz: deps-test
	@test -f build-fuzz/CMakeCache.txt || cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/corpus/$$t && \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s" && \
	  ./build-fuzz/tests/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/ build-fuzz/corpus/$$t tests/fuzz/corpus/$$t > build-fuzz/$$t.log 2>&1; \
	  status=$$?; tail -12 build-fuzz/$$t.log; test $$status -eq 0 || exit 1; \
	done

clean:
	rm -rf build build-debug build-sanitize build-tsan build-bench build-fuzz
