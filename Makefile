# Thin front end over CMake. `make run` and `make test` do all the set-up on Debian 12.
JOBS      ?= $(shell nproc)
CMAKE     ?= cmake
PORT      ?= 5010
DATA_DIR  ?= $(CURDIR)/data

.PHONY: all deps release run test load asan fuzz fuzz-build bench tsan clean

all: release

deps:
	@sh scripts/install-deps.sh

build/release/CMakeCache.txt:
	$(CMAKE) -S . -B build/release -DCMAKE_BUILD_TYPE=Release

release: deps build/release/CMakeCache.txt
	$(CMAKE) --build build/release -j$(JOBS)

run: release
	mkdir -p "$(DATA_DIR)"
	./build/release/Korva3Server --port $(PORT) --data-dir "$(DATA_DIR)"

build/asan/CMakeCache.txt:
	$(CMAKE) -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DKORVA_SANITIZE=ON -DKORVA_WERROR=ON

asan: deps build/asan/CMakeCache.txt
	$(CMAKE) --build build/asan -j$(JOBS)

test: asan
	sh scripts/in-netns.sh ctest --test-dir build/asan --output-on-failure -j$(JOBS) --timeout 300 -LE load

# The load test at full size (200 clients x 1,000 calls) on the release build.
load: release
	sh scripts/in-netns.sh ctest --test-dir build/release --output-on-failure -L load --timeout 900

build/fuzz/CMakeCache.txt:
	CC=clang CXX=clang++ $(CMAKE) -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_FUZZ=ON

fuzz-build: deps build/fuzz/CMakeCache.txt
	$(CMAKE) --build build/fuzz -j$(JOBS)

# Each target runs until FUZZ_RUNS executions or FUZZ_SECONDS seconds, one per core.
FUZZ_RUNS    ?= 200000
FUZZ_SECONDS ?= 600
fuzz: fuzz-build
	sh scripts/run-fuzz.sh build/fuzz $(FUZZ_RUNS) $(FUZZ_SECONDS)

build/bench/CMakeCache.txt:
	$(CMAKE) -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKORVA_BENCH=ON

bench: deps build/bench/CMakeCache.txt
	$(CMAKE) --build build/bench -j$(JOBS)
	sh scripts/in-netns.sh sh scripts/run-bench.sh build/bench

build/tsan/CMakeCache.txt:
	$(CMAKE) -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_TSAN=ON

tsan: deps build/tsan/CMakeCache.txt
	$(CMAKE) --build build/tsan -j$(JOBS)
	sh scripts/in-netns.sh ctest --test-dir build/tsan --output-on-failure -j$(JOBS) -L threads --timeout 600

clean:
	rm -rf build
