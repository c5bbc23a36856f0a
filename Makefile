# Thin front end over CMake. `make run` and `make test` do all the set-up on Debian 12.
JOBS      ?= $(shell nproc)
CMAKE     ?= cmake
PORT      ?= 5010
DATA_DIR  ?= $(CURDIR)/data

.PHONY: all deps deps-test deps-deb deps-fuzz deps-bench deps-install-test release server run deb \
        install-test test load asan fuzz fuzz-build bench tsan clean

all: release

# What building and running the two programs needs; the other targets add
# their own lists.
deps:
	@sh scripts/install-deps.sh packages.txt
deps-deb:
	@sh scripts/install-deps.sh packages.txt packages-deb.txt
deps-test:
	@sh scripts/install-deps.sh packages.txt packages-deb.txt packages-test.txt
deps-fuzz:
	@sh scripts/install-deps.sh packages.txt packages-fuzz.txt
deps-bench:
	@sh scripts/install-deps.sh packages.txt packages-bench.txt
deps-install-test:
	@sh scripts/install-deps.sh packages.txt packages-deb.txt packages-install-test.txt

# The two programs, without the tests.
build/release/CMakeCache.txt:
	$(CMAKE) -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKORVA_TESTS=OFF

release: deps build/release/CMakeCache.txt
	$(CMAKE) --build build/release -j$(JOBS) --target Korva3Server Korva3TerClient

server: deps build/release/CMakeCache.txt
	$(CMAKE) --build build/release -j$(JOBS) --target Korva3Server

run: server
	mkdir -p -m 0700 "$(DATA_DIR)"
	./build/release/Korva3Server --port $(PORT) --data-dir "$(DATA_DIR)"

# build/deb/korva3server_<version>_<arch>.deb and korva3terclient_...deb
deb: deps-deb
	JOBS=$(JOBS) CMAKE=$(CMAKE) sh scripts/build-deb.sh build/deb

# Both packages installed with apt into a clean Debian 12 root (debootstrap,
# from the Debian archive: minutes, so not part of make test), the field
# server started as its unit starts it, then removed and purged. As root.
install-test: deps-install-test deb
	python3 scripts/install-test.py build/deb build/install-test

build/asan/CMakeCache.txt:
	$(CMAKE) -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DKORVA_SANITIZE=ON -DKORVA_WERROR=ON

asan: deps-test build/asan/CMakeCache.txt
	$(CMAKE) --build build/asan -j$(JOBS)

# The field-day journey once more on a release build, as users run the client:
# a fault the sanitiser build hides (a timer on a freed object inside Qt's own
# code) crashes here. The server's answers under a memory cap run here too, as
# the sanitiser takes more address space than any cap. Only what these need is
# built.
build/relcheck/CMakeCache.txt:
	$(CMAKE) -S . -B build/relcheck -DCMAKE_BUILD_TYPE=Release -DKORVA_TESTS=ON

test: asan build/relcheck/CMakeCache.txt
	$(CMAKE) --build build/relcheck -j$(JOBS) --target clientjourney_tests wire_tests Korva3Server Korva3TerClient
	sh scripts/in-netns.sh ctest --test-dir build/asan --output-on-failure -j$(JOBS) --timeout 300 -LE load; \
	  status=$$?; \
	  sh scripts/in-netns.sh ctest --test-dir build/relcheck --output-on-failure --timeout 300 \
	    -R '^(clientjourney_tests\.|wire_tests\.AnswerWire\.)' || status=1; \
	  exit $$status

# The load test at full size (200 clients x 1,000 calls) on the release build
# with the tests that the journey also runs on.
load: deps-test build/relcheck/CMakeCache.txt
	$(CMAKE) --build build/relcheck -j$(JOBS) --target wire_tests
	sh scripts/in-netns.sh ctest --test-dir build/relcheck --output-on-failure -L load --timeout 900

build/fuzz/CMakeCache.txt:
	CC=clang CXX=clang++ $(CMAKE) -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_FUZZ=ON

fuzz-build: deps-fuzz build/fuzz/CMakeCache.txt
	$(CMAKE) --build build/fuzz -j$(JOBS)

# Each target runs until FUZZ_RUNS executions or FUZZ_SECONDS seconds, one per core.
FUZZ_RUNS    ?= 200000
FUZZ_SECONDS ?= 600
fuzz: fuzz-build
	sh scripts/run-fuzz.sh build/fuzz $(FUZZ_RUNS) $(FUZZ_SECONDS)

build/bench/CMakeCache.txt:
	$(CMAKE) -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKORVA_BENCH=ON

bench: deps-bench build/bench/CMakeCache.txt
	$(CMAKE) --build build/bench -j$(JOBS)
	sh scripts/in-netns.sh sh scripts/run-bench.sh build/bench

build/tsan/CMakeCache.txt:
	$(CMAKE) -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_TSAN=ON

# Reports go to files, so that those of a server process that a test kills or
# whose exit code it does not read are seen too.
tsan: deps-test build/tsan/CMakeCache.txt
	$(CMAKE) --build build/tsan -j$(JOBS)
	rm -rf build/tsan/tsan-reports && mkdir -p build/tsan/tsan-reports
	TSAN_OPTIONS="log_path=$(CURDIR)/build/tsan/tsan-reports/report suppressions=$(CURDIR)/tests/tsan.supp $$TSAN_OPTIONS" \
	  sh scripts/in-netns.sh ctest --test-dir build/tsan --output-on-failure -j$(JOBS) -L threads --timeout 600; \
	  status=$$?; \
	  if ls build/tsan/tsan-reports/* >/dev/null 2>&1; then \
	    cat build/tsan/tsan-reports/*; echo "ThreadSanitizer reported the races above"; exit 1; fi; \
	  exit $$status

clean:
	rm -rf build
