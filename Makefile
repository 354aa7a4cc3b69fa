# pagewren: make demo | make test | make install | make test-asan | make test-tsan | make fuzz | make bench | make sweep DIR=...
PYTHON ?= /usr/bin/python3
JOBS ?= $(shell nproc)
BUILD ?= build
# One clang build serves both the sanitizer tests and the fuzz targets:
# every library gets ASan, UBSan and libFuzzer coverage once.
SAN_BUILD ?= build-san
FUZZ_SECONDS ?= 60
# ThreadSanitizer build of the libraries and the facade's tests, for the
# concurrency tests (text extraction from many threads beside saving and
# editing, rendering from many threads; the task pool, and the in-process
# OCR run over it with scripted models); not part of `make test`.
TSAN_BUILD ?= build-tsan
TSAN_TESTS ?= TextThreads.*:RenderThreads.*
TSAN_POOL_TESTS ?= TaskPool.*:-TaskPool.PostedTasksRunAlsoAfterFork
TSAN_OCR_TESTS ?= PaddleRun.*:PaddleModels.LoadsAreCachedPerEngine
TSAN_OPT ?= -O1 -g1 -DNDEBUG
# libFuzzer build: clang 16 is the oldest Debian clang that compiles the
# standard library's <expected>.
FUZZ_CXX ?= clang++-16
FUZZ_CC ?= clang-16
# A user's build: optimised, its debug information moved out of the shipped
# module into build/python/pagewren/_core.abi3.so.debug. CI and the
# sanitizer builds pass flags of their own.
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=$(PYTHON) -DPAGEWREN_SPLIT_DEBUG=ON
# Sanitizer builds: light optimisation and line tables only, which is all a
# sanitizer report needs and keeps the build quick.
SAN_OPT ?= -O1 -gline-tables-only -DNDEBUG

.PHONY: deps build demo test test-cpp test-python install san-build test-asan test-tsan fuzz bench sweep clean

deps:
	bash scripts/install-deps

# The text road's libraries are built with profile feedback (see
# CMakeLists.txt): a training tree in $(BUILD)/pgo-train runs pgo_train over
# generated pages and the test fixtures, then the main tree uses the
# profiles. PGO=0 builds without them.
PGO ?= 1
PGO_TREE = $(BUILD)/pgo-train
PGO_DATA = $(abspath $(BUILD))/pgo-data

build: deps
ifeq ($(PGO),1)
	cmake -S . -B $(PGO_TREE) $(CMAKE_FLAGS) -DPAGEWREN_PYTHON=OFF -DPAGEWREN_TESTS=OFF -DPAGEWREN_BENCH=OFF \
	  -DPAGEWREN_PGO_GENERATE=$(PGO_DATA)
	cmake --build $(PGO_TREE) -j $(JOBS) --target pgo_train
	rm -rf $(PGO_DATA)
	$(PGO_TREE)/pgo_train tests/fixtures
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DPAGEWREN_PGO_USE=$(PGO_DATA)
else
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DPAGEWREN_PGO_USE=
endif
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	PYTHONPATH=$(BUILD)/python $(PYTHON) examples/quickstart.py

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	PYTHONPATH=$(BUILD)/python $(PYTHON) -m pytest -q tests/python

# The open-ended sweep: the real-file tests over every PDF below DIR
# (.pdf and .pdf.gz, those pdfinfo opens) instead of the files listed in
# tests/real_files.txt, which is all `make test` reads.
SWEEP_TESTS = Corpus.RealFiles|StoreRealWorld.RealFiles|StoreRealWorld.QpdfRewritesOfRealFiles|OutputParse.RealDocuments
sweep: build
	@test -n "$(DIR)" || { echo "usage: make sweep DIR=folder-of-pdfs"; exit 2; }
	PAGEWREN_SWEEP_DIR="$(abspath $(DIR))" ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -R '$(SWEEP_TESTS)'
	PAGEWREN_SWEEP_DIR="$(abspath $(DIR))" PYTHONPATH=$(BUILD)/python $(PYTHON) -m pytest -q -m real_files tests/python

san-build: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(SAN_OPT)" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(SAN_OPT)" \
	  -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_C_COMPILER=$(FUZZ_CC) \
	  -DPAGEWREN_FUZZ=ON -DPAGEWREN_PYTHON=OFF -DPAGEWREN_BENCH=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)

test-asan: san-build
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(TSAN_OPT)" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(TSAN_OPT)" \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
	  -DPAGEWREN_PYTHON=OFF -DPAGEWREN_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target unit_api unit_platform unit_ocr
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(TSAN_BUILD)/tests/unit/unit_api --gtest_filter='$(TSAN_TESTS)'
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(TSAN_BUILD)/tests/unit/unit_platform --gtest_filter='$(TSAN_POOL_TESTS)'
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(TSAN_BUILD)/tests/unit/unit_ocr --gtest_filter='$(TSAN_OCR_TESTS)'

fuzz: san-build
	PYTHON=$(PYTHON) bash tests/fuzz/run.sh $(SAN_BUILD) $(FUZZ_SECONDS)

bench: build
	bash scripts/install-deps bench
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	@for s in bench/*.py; do echo "== $$s"; PYTHONPATH=$(BUILD)/python $(PYTHON) "$$s"; done; true

# `make install` copies the package of a user's build (the module, its
# Python files and the OCR runtime and models that sit beside it) where
# $(PYTHON) imports it without PYTHONPATH: the user's site-packages folder,
# or /usr/local/lib/python3.X/dist-packages when run as root. INSTALL_DIR=
# picks another folder. It builds first when no build is there. `make test`
# and CI never run it.
INSTALL_DIR ?= $(shell $(PYTHON) -c "import os, site, sysconfig; \
  print(sysconfig.get_path('purelib', 'posix_local') if os.geteuid() == 0 else site.getusersitepackages())")

install:
	@test -f $(BUILD)/python/pagewren/_core.abi3.so || $(MAKE) build
	mkdir -p "$(INSTALL_DIR)"
	rm -rf "$(INSTALL_DIR)/pagewren"
	cp -r $(BUILD)/python/pagewren "$(INSTALL_DIR)/pagewren"
	rm -rf "$(INSTALL_DIR)/pagewren/__pycache__"
	cd / && env -u PYTHONPATH $(PYTHON) -c "import sys; sys.path.insert(0, '$(INSTALL_DIR)'); \
	  import pagewren; print('installed pagewren', pagewren.__version__, 'in', '$(INSTALL_DIR)')"

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD)
