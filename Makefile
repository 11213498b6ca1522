# The two commands of a fresh machine: `make demo` and `make test`. Both install the Debian
# packages they need first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DVELMORA_WERROR=ON

.PHONY: all deps build test test-default test-asan test-fuzz fuzz demo bench format clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset default -j $(JOBS)

test: deps test-default test-asan test-fuzz

test-default: build
	ctest --preset default -j $(JOBS)

test-asan: deps
	cmake --preset asan $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# A few seconds per fuzz target, each on one core.
test-fuzz: deps
	cmake --preset fuzz $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz

# Each fuzz target for FUZZ_SECONDS, one after another on one core.
FUZZ_SECONDS ?= 300
fuzz: deps
	cmake --preset fuzz $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@for target in config_reader usage_report url_parser status_message menu_keys; do \
	  scripts/fuzz-run build/fuzz/fuzz/fuzz_$$target fuzz/corpus/$$target $(FUZZ_SECONDS) || exit 1; \
	done

demo: build
	@scripts/demo

bench: build
	@bench/run-all

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf build
