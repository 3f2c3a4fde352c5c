# Quick start: `make run` builds and starts the program, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 20

.PHONY: run test deps build build-test fuzz-smoke format format-check clean bench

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

test: format-check build-test fuzz-smoke
	@cd $(BUILD)/test && ctest --output-on-failure -j $(JOBS)

# The benchmark suite against the peer tools (bench/run.sh); its data is made under build/bench.
bench: build
	@sh bench/run.sh $(BUILD)/release $(BUILD)/bench

# A short run of each fuzz target, seeded with files the program itself writes.
fuzz-smoke: deps
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOLKARTA_FUZZ=ON >/dev/null
	@cmake --build $(BUILD)/fuzz -j $(JOBS)
	@rm -rf $(BUILD)/fuzz/seeds && mkdir -p $(BUILD)/fuzz/seeds
	@VOLKARTA_WRITE_SEEDS=$(CURDIR)/$(BUILD)/fuzz/seeds $(BUILD)/fuzz/fuzz_load_database >/dev/null 2>&1
	@rm -f $(BUILD)/fuzz/seeds/FLOPPY.IMG && mkfs.fat -C -n SEEDDISK $(BUILD)/fuzz/seeds/FLOPPY.IMG 360 >/dev/null && \
	  printf 'hello\n' > $(BUILD)/fuzz/hello.txt && mmd -i $(BUILD)/fuzz/seeds/FLOPPY.IMG ::SUB && \
	  mcopy -i $(BUILD)/fuzz/seeds/FLOPPY.IMG $(BUILD)/fuzz/hello.txt ::SUB/HELLO.TXT
	@for t in load_database getconf fat_image; do \
	  mkdir -p $(BUILD)/fuzz/corpus-$$t && cp $(BUILD)/fuzz/seeds/* $(BUILD)/fuzz/corpus-$$t/ && \
	  $(BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
	    $(BUILD)/fuzz/corpus-$$t >$(BUILD)/fuzz/$$t.log 2>&1 \
	    || { tail -40 $(BUILD)/fuzz/$$t.log; exit 1; }; \
	  grep -h "^Done" $(BUILD)/fuzz/$$t.log | sed "s/^/fuzz_$$t: /"; \
	done

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check: deps
	@clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
