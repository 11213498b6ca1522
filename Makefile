# The two commands of a fresh machine: `make demo` and `make test`. Both install the Debian
# packages they need first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DVELMORA_WERROR=ON

.PHONY: all deps build windows test test-default test-windows test-asan demo bench format clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset default -j $(JOBS)

windows: deps
	cmake --preset windows $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset windows -j $(JOBS)

# The Windows suite first: its build is also what the Linux suite's Wine cases run.
test: deps test-windows test-default test-asan

test-default: build
	ctest --preset default -j $(JOBS)

test-windows: windows
	scripts/wine-prepare build/windows
	ctest --preset windows -j $(JOBS)

test-asan: deps
	cmake --preset asan $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

demo: build
	@scripts/demo

bench: build
	@bench/run-all

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf build
