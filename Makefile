# Set-up and everyday commands. `make demo` runs The Souk on the bundled demo
# building; `make test` checks the layout (clang-format) and runs clang-tidy,
# then builds everything and runs every test, then again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and again built by clang
# with warnings as errors. `make test-fast`, `test-asan`
# and `test-clang` run one of the three. `make format` lays out every C and C++
# file of the tree, `make format-check` fails on any that differs.

BUILD ?= build
ASAN_BUILD ?= build-asan
CLANG_BUILD ?= build-clang
TIDY_FUZZ_BUILD ?= build-tidy-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
CLANG_FORMAT ?= clang-format
CLANG_TIDY ?= clang-tidy

# The files a build tree's compile_commands.json names (those under a path
# that holds the second argument), and clang-tidy run over them in parallel.
TIDY_FILES = python3 -c 'import json, sys; print("\n".join(sorted({e["file"] for e in json.load(open(sys.argv[1] + "/compile_commands.json")) if sys.argv[2] in e["file"]})))'
TIDY_RUN = xargs -r -P$(JOBS) -n4 $(CLANG_TIDY) --quiet --warnings-as-errors='*'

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

test: format-check tidy test-fast test-asan test-clang

format:
	$(CLANG_FORMAT) -i $(SOURCES)

format-check:
	$(CLANG_FORMAT) --dry-run -Werror $(SOURCES)

# clang-tidy (the checks of .clang-tidy) over every file the gcc build
# compiles, as it compiles it, and over the fuzz targets, which only clang
# builds, as a fuzz build tree (configured, not built) compiles them. Any
# warning fails, and only then is the output shown (without clang's counts of
# the warnings it left out).
tidy: build
	CC=clang CXX=clang++ cmake -S . -B $(TIDY_FUZZ_BUILD) -DKESTREL_FUZZ=ON -DKESTREL_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	{ $(TIDY_FILES) $(BUILD) '' | $(TIDY_RUN) -p $(BUILD) && \
	  $(TIDY_FILES) $(TIDY_FUZZ_BUILD) $(CURDIR)/fuzz/ | $(TIDY_RUN) -p $(TIDY_FUZZ_BUILD); } >$(BUILD)/tidy.log 2>&1 || \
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
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD) $(TIDY_FUZZ_BUILD)
