# The two commands of a fresh machine: `make demo` and `make test`. Both install the Debian
# packages they need first.
#
# The targets here build with warnings as errors, in trees of their own (presets `ci` and
# `ci-asan`, under build/), so the plain `default`, `debug` and `asan` presets never inherit it.
JOBS ?= $(shell nproc)
PRESET ?= ci
ASAN_PRESET ?= ci-asan
# Extra configure options, e.g. CMAKE_FLAGS=-DVELMORA_HOSTED_URL=...
CMAKE_FLAGS ?=
export VELMORA_BUILD_DIR := build/$(PRESET)

.PHONY: all deps configure build windows windows-package release-build dist dist-check test test-default test-unit test-windows test-asan test-fuzz fuzz interop demo bench package format format-check clean

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

windows: deps
	cmake --preset windows $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset windows -j $(JOBS)

# On Linux the `ci` tree also builds vl's own libcurl (scripts/build-lean-curl), which its suite
# and `make bench` run against; the `ci-asan` suite runs against the system's libcurl.
#
# The format check comes first: it takes seconds and the builds take minutes. The Windows suite
# comes before the Linux ones: its build is also what the Linux end-to-end tier runs under Wine.
test: deps format-check test-windows test-default test-asan test-fuzz

test-default: build
	ctest --preset $(PRESET) -j $(JOBS)

test-unit: build
	ctest --preset $(PRESET) -j $(JOBS) -L unit

test-windows: windows
	scripts/wine-prepare build/windows
	ctest --preset windows -j $(JOBS)

test-asan: deps
	cmake --preset $(ASAN_PRESET) $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset $(ASAN_PRESET) -j $(JOBS)
	ctest --preset $(ASAN_PRESET) -j $(JOBS)

# The real Codex, OpenCode and Pi (installed into build/agents) answering through vl.
interop: build
	@scripts/interop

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
	@for source in fuzz/*_fuzz.cpp; do \
	  target=$$(basename $$source _fuzz.cpp); \
	  scripts/fuzz-run build/fuzz/fuzz/fuzz_$$target fuzz/corpus/$$target $(FUZZ_SECONDS) || exit 1; \
	done

# Only what the demo runs, and only the packages it needs: vl and the stand-in service, in a
# tree of their own (build/demo) without the tests, the benchmarks or debug information.
demo:
	@scripts/install-deps demo
	cmake --preset demo $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset demo -j $(JOBS)
	@VELMORA_BUILD_DIR=build/demo scripts/demo

bench: build
	@bench/run-all

# The Debian package of vl, in the build tree: $(VELMORA_BUILD_DIR)/velmora_<version>_<arch>.deb
package: build
	cmake --build --preset $(PRESET) --target package

# The Windows installer and archive of vl: build/dist/velmora-<version>-windows-x86_64.{msi,zip}
windows-package: windows
	scripts/dist --windows-only

# What the release artefacts are made of, and nothing else (no tests, no benchmarks): vl, its
# man page and its own libcurl in the Linux tree, vl.exe in the Windows tree.
release-build: deps
	cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS) --target vl velmora_manpage velmora_lean_curl
	cmake --preset windows $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset windows -j $(JOBS) --target vl

# Every release artefact, named velmora-<version>-<platform>.<ext>, with SHA256SUMS, in
# build/dist: the Debian package, the Linux archive, the Windows installer and archive, the npm
# packages and a bill of materials (SPDX) per platform. The same commit gives the same bytes.
dist: release-build
	scripts/dist build/$(PRESET) build/windows build/dist

# `make dist` in two clean clones of HEAD at two different paths, and the two results compared
# byte for byte (scripts/dist-check). It builds everything twice, so it is not part of `make
# test`; DIST_CHECK_FLAGS=--no-cache builds both without the compiler cache.
DIST_CHECK_FLAGS ?=
dist-check: deps
	scripts/dist-check $(DIST_CHECK_FLAGS)

# Every tracked C++ file, as clang-format would write it (.clang-format).
format:
	git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format -i

# The format, and the includes of every folder of src: no circle, the platform folders one stack
# with no include pointing up it (scripts/check-layers).
format-check: deps
	git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run -Werror
	scripts/check-layers src

clean:
	rm -rf build
