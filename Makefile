# Quick start: `make run` builds and starts the program, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps build build-test format clean

deps:
	@sh .ci/deps.sh

build: deps
	@cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOLKARTA_TESTS=OFF >/dev/null
	@cmake --build $(BUILD)/release -j $(JOBS)

run: build
	@$(BUILD)/release/volkarta $(ARGS)

build-test: deps
	@cmake -S . -B $(BUILD)/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOLKARTA_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD)/test -j $(JOBS)

test: build-test
	@cd $(BUILD)/test && ctest --output-on-failure -j $(JOBS)

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
