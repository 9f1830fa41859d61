# Set-up and everyday commands. `make demo` runs The Souk on the bundled demo
# building; `make test` runs clang-tidy, then builds everything and runs every
# test, then again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# again built by clang with warnings as errors. `make test-fast`, `test-asan`
# and `test-clang` run one of the three. `make format` lays out every C and C++
# file of the tree, `make format-check` fails on any that differs.

BUILD ?= build
ASAN_BUILD ?= build-asan
CLANG_BUILD ?= build-clang
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
CLANG_FORMAT ?= clang-format
CLANG_TIDY ?= clang-tidy

# Every C and C++ file of the project, build directories aside.
SOURCE_DIRS := $(wildcard toolkit souk tests tools demo bench fuzz examples interop)
SOURCES = $(shell find $(SOURCE_DIRS) -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)

.PHONY: all build build-asan build-clang test test-fast test-asan test-clang format format-check tidy demo demo-remote install package clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

build-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)

build-clang:
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(CLANG_BUILD) -j$(JOBS)

test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

test-clang: build-clang
	ctest --test-dir $(CLANG_BUILD) --output-on-failure -j$(JOBS)

test: tidy test-fast test-asan test-clang

format:
	$(CLANG_FORMAT) -i $(SOURCES)

format-check:
	$(CLANG_FORMAT) --dry-run -Werror $(SOURCES)

# clang-tidy (the checks of .clang-tidy) over every file the gcc build
# compiles, as it compiles it; any warning fails, and only then is its output
# shown (without clang's counts of the warnings it left out).
tidy: build
	python3 -c 'import json, sys; print("\n".join(sorted({e["file"] for e in json.load(open(sys.argv[1]))})))' \
	  $(BUILD)/compile_commands.json | \
	  xargs -r -P$(JOBS) -n4 $(CLANG_TIDY) -p $(BUILD) --quiet --warnings-as-errors='*' >$(BUILD)/tidy.log 2>&1 || \
	  { grep -v ' generated\.$$' $(BUILD)/tidy.log; exit 1; }

demo: build
	demo/run-demo.sh $(BUILD)

demo-remote: build
	demo/run-demo.sh $(BUILD) --remote

install: build
	cmake --install $(BUILD)

# A Debian package of what `make install` installs: $(BUILD)/kestrel_<version>_<arch>.deb.
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD)
