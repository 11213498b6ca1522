# The two commands of a fresh machine: `make demo` and `make test`. Both install the Debian
# packages they need first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DVELMORA_WERROR=ON

.PHONY: all deps build test test-default test-asan interop demo bench format clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset default -j $(JOBS)

test: deps test-default test-asan

test-default: build
	ctest --preset default -j $(JOBS)

test-asan: deps
	cmake --preset asan $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The real Codex, OpenCode and Pi (installed into build/agents) answering through vl.
interop: build
	@scripts/interop

demo: build
	@scripts/demo

bench: build
	@bench/run-all

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf build
