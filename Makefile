# Quillmere: the commands of the README.
#   make test   install what is missing, build, run every test
#   make bench  build and run the benchmarks
#   make run    build and start Quillmere
#   make package  build the Debian package $(BUILD)/quillmere_VERSION_ARCH.deb
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test bench run package fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@scripts/run-benchmarks $(BUILD)

run: build
	@scripts/run-app $(BUILD)

package: build
	@cmake --build $(BUILD) --target package

fuzz: deps
	@scripts/run-fuzzers $(or $(FUZZ_SECONDS),60)

clean:
	rm -rf $(BUILD)
