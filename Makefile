# Quick start: `make run` builds and starts the program, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 6
PREFIX ?= /usr/local

.PHONY: run test deps build build-test test-plain fuzz-smoke format format-check clean install bench

deps:
	@sh .ci/deps.sh

build: deps
	@cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOLKARTA_TESTS=OFF >/dev/null
	@cmake --build $(BUILD)/release -j $(JOBS)

run: build
	@$(BUILD)/release/volkarta $(ARGS)

# Installs the program and its manual page under PREFIX (DESTDIR is honoured).
install: build
	@cmake --install $(BUILD)/release --prefix $(PREFIX)

build-test: deps
	@cmake -S . -B $(BUILD)/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOLKARTA_SANITIZE=ON -DVOLKARTA_WERROR=ON >/dev/null
	@cmake --build $(BUILD)/test -j $(JOBS)

test: format-check build-test fuzz-smoke
	@cd $(BUILD)/test && ctest --output-on-failure -j $(JOBS)

# Every test once more in an optimised build without sanitizers, as a plain clone builds it: the
# tests must not lean on the sanitizers' allocator or timing.
test-plain: deps
	@cmake -S . -B $(BUILD)/plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOLKARTA_TESTS=ON -DVOLKARTA_WERROR=ON >/dev/null
	@cmake --build $(BUILD)/plain -j $(JOBS)
	@cd $(BUILD)/plain && ctest --output-on-failure -j $(JOBS)

# The benchmark suite against the peer tools (bench/run.sh); its data is made under build/bench.
bench: build
	@sh bench/run.sh $(BUILD)/release $(BUILD)/bench

# A short run of each fuzz target (FUZZ_SECONDS each), seeded with files the program and the
# archivers write, the shared fixtures when present and the seeds under fuzz/seeds. The corpora
# grow across runs; a failing input is written to $(BUILD)/fuzz/.
FUZZ_TARGETS = load_database getconf fat_image zip arc lzh zoo lbr keydecode alias cp437 \
  label_file drive_list descriptions arj libarchive imd td0 td0lzh cqm imz sidecar kept_floppy
fuzz-smoke: deps
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOLKARTA_FUZZ=ON >/dev/null
	@cmake --build $(BUILD)/fuzz -j $(JOBS)
	@sh fuzz/make_seeds.sh $(BUILD)/fuzz ../shared/fixtures
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(BUILD)/fuzz/corpus-$$t && cp -R $(BUILD)/fuzz/seeds/$$t/. $(BUILD)/fuzz/corpus-$$t/ && \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp $(BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
	    -artifact_prefix=$(BUILD)/fuzz/ $(BUILD)/fuzz/corpus-$$t >$(BUILD)/fuzz/$$t.log 2>&1 \
	    || { tail -40 $(BUILD)/fuzz/$$t.log; exit 1; }; \
	  grep -h "^Done" $(BUILD)/fuzz/$$t.log | sed "s/^/fuzz_$$t: /"; \
	done
	@rm -rf $(BUILD)/fuzz/iso-src $(BUILD)/fuzz/corpus-iso_image && \
	  mkdir -p $(BUILD)/fuzz/iso-src/SUB $(BUILD)/fuzz/corpus-iso_image && \
	  printf 'hello\n' > $(BUILD)/fuzz/iso-src/SUB/HELLO.TXT && printf 'h' > $(BUILD)/fuzz/iso-src/HIDDEN.TXT && \
	  genisoimage -quiet -no-pad -V SEEDDISC -hidden HIDDEN.TXT \
	    -o $(BUILD)/fuzz/corpus-iso_image/SEED.ISO $(BUILD)/fuzz/iso-src && \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp $(BUILD)/fuzz/fuzz_iso_image -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
	    $(BUILD)/fuzz/corpus-iso_image >$(BUILD)/fuzz/iso_image.log 2>&1 \
	    || { tail -40 $(BUILD)/fuzz/iso_image.log; exit 1; }; \
	  grep -h "^Done" $(BUILD)/fuzz/iso_image.log | sed "s/^/fuzz_iso_image: /"
	@rm -rf $(BUILD)/fuzz/corpus-bin_cue && mkdir -p $(BUILD)/fuzz/corpus-bin_cue && \
	  sh fuzz/make_bin_cue_seed.sh $(BUILD)/fuzz/corpus-iso_image/SEED.ISO $(BUILD)/fuzz/corpus-bin_cue/SEED && \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp $(BUILD)/fuzz/fuzz_bin_cue -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
	    $(BUILD)/fuzz/corpus-bin_cue >$(BUILD)/fuzz/bin_cue.log 2>&1 \
	    || { tail -40 $(BUILD)/fuzz/bin_cue.log; exit 1; }; \
	  grep -h "^Done" $(BUILD)/fuzz/bin_cue.log | sed "s/^/fuzz_bin_cue: /"
	@rm -rf $(BUILD)/fuzz/corpus-nrg && mkdir -p $(BUILD)/fuzz/corpus-nrg && \
	  sh fuzz/make_nrg_seed.sh $(BUILD)/fuzz/corpus-iso_image/SEED.ISO $(BUILD)/fuzz/corpus-nrg/SEED && \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp $(BUILD)/fuzz/fuzz_nrg -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
	    -artifact_prefix=$(BUILD)/fuzz/ \
	    $(BUILD)/fuzz/corpus-nrg >$(BUILD)/fuzz/nrg.log 2>&1 \
	    || { tail -40 $(BUILD)/fuzz/nrg.log; exit 1; }; \
	  grep -h "^Done" $(BUILD)/fuzz/nrg.log | sed "s/^/fuzz_nrg: /"

# The same, longer: make fuzz FUZZ_SECONDS=N (60 unless given).
.PHONY: fuzz
fuzz: FUZZ_SECONDS = 60
fuzz: fuzz-smoke

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check: deps
	@clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
