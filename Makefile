# Two set-up commands for a fresh Debian 12 machine: `make run` and `make test`.
# Each installs what is missing (scripts/install-deps), then builds with CMake: `make run` only the
# program and what it links, `make test` and `make bench` everything.

JOBS ?= $(shell nproc)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
# Ninja checks a build with nothing to do in a fraction of a second. A build folder keeps the
# generator it was made with, so an older one goes on with Makefiles.
CMAKE_GENERATOR ?= Ninja
export CMAKE_GENERATOR

.PHONY: run test test-sanitize bench deps configure build clean

run: configure
	cmake --build $(BUILD) --target cindervale-installer -j $(JOBS)
	./$(BUILD)/cindervale-installer

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE=ON -DKV_BUILD_BENCHMARKS=OFF
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

bench: build
	@if [ -x $(BUILD)/bench/run-benchmarks ]; then $(BUILD)/bench/run-benchmarks; else echo "no benchmarks built"; fi

deps:
	scripts/install-deps

# Configured here only when the build folder was never generated, or was made without the Release
# build type (by hand, say): once it is, the build itself runs CMake again whenever a CMakeLists.txt
# or a cmake/ file changes.
configure: deps
	@if { [ ! -f $(BUILD)/build.ninja ] && [ ! -f $(BUILD)/Makefile ]; } || \
	    ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' $(BUILD)/CMakeCache.txt 2>/dev/null; then \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release; \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
