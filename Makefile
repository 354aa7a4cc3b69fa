# pagewren: make demo | make test | make test-asan | make fuzz | make bench
PYTHON ?= /usr/bin/python3
JOBS ?= $(shell nproc)
BUILD ?= build
# One clang build serves both the sanitizer tests and the fuzz targets:
# every library gets ASan, UBSan and libFuzzer coverage once.
SAN_BUILD ?= build-san
FUZZ_SECONDS ?= 60
# libFuzzer build: clang 16 is the oldest Debian clang that compiles the
# standard library's <expected>.
FUZZ_CXX ?= clang++-16
FUZZ_CC ?= clang-16
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=$(PYTHON)
# Sanitizer builds: light optimisation and line tables only, which is all a
# sanitizer report needs and keeps the build quick.
SAN_OPT ?= -O1 -gline-tables-only -DNDEBUG

.PHONY: deps build demo test test-cpp test-python san-build test-asan fuzz bench clean

deps:
	bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	PYTHONPATH=$(BUILD)/python $(PYTHON) examples/quickstart.py

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	PYTHONPATH=$(BUILD)/python $(PYTHON) -m pytest -q tests/python

san-build: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(SAN_OPT)" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(SAN_OPT)" \
	  -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_C_COMPILER=$(FUZZ_CC) \
	  -DPAGEWREN_FUZZ=ON -DPAGEWREN_PYTHON=OFF -DPAGEWREN_BENCH=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)

test-asan: san-build
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

fuzz: san-build
	PYTHON=$(PYTHON) bash tests/fuzz/run.sh $(SAN_BUILD) $(FUZZ_SECONDS)

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	@for s in bench/*.py; do echo "== $$s"; PYTHONPATH=$(BUILD)/python $(PYTHON) "$$s"; done; true

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
