# A thin wrapper around CMake: `make run` and `make test` are all a newcomer needs.
# BUILD may be relative to this folder or absolute.
# Before configuring, setup.sh checks the Debian packages the goals need (the machine's alone for
# run, demo and install; the tests' too otherwise): as root it installs what is missing, anyone
# else is told the apt-get line. CHECK_PACKAGES=no leaves the check out (tools installed some
# other way).
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

# The makefiles CMake generates run make within make; their "Entering directory" lines say
# nothing here.
MAKEFLAGS += --no-print-directory

CHECK_PACKAGES ?= yes
ARGS ?=

.PHONY: all packages configure build abm run demo test sanitize install uninstall package format \
        clean

all: build

# The CMAKE_FLAGS that $(BUILD) was last configured with through this Makefile. Other flags
# start its cache afresh, so that a flag left out is gone too, not kept from the old cache.
# It is written only when CMake succeeded, so a configure that failed (a package missing, say)
# is run again next time rather than leaving a cache that cannot build.
FLAGS_RECORD = $(BUILD)/abm-cmake-flags
ifneq ($(strip $(file < $(FLAGS_RECORD))),$(strip $(CMAKE_FLAGS)))
.PHONY: $(FLAGS_RECORD)
endif

# The machine's packages where only the machine is wanted, the tests' too for every other goal.
PACKAGE_LIST = $(if $(filter-out abm run demo install,$(or $(MAKECMDGOALS),all)),tests,machine)
packages:
ifeq ($(CHECK_PACKAGES),yes)
	@sh setup.sh check $(PACKAGE_LIST) >&2
endif

$(FLAGS_RECORD): | packages
	cmake --fresh -S . -B $(BUILD) -DCMAKE_COMPILE_WARNING_AS_ERROR=ON $(CMAKE_FLAGS)
	@printf '%s\n' '$(subst ','\'',$(strip $(CMAKE_FLAGS)))' > $(FLAGS_RECORD)

configure: $(FLAGS_RECORD)

# Everything: the machine, and the tests when they are enabled.
build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The machine alone, for the first screen not to wait for the test programs.
abm: configure
	cmake --build $(BUILD) -j $(JOBS) --target abm

# The machine on the sample bank in examples/, with ARGS as its arguments (a relative FILE is
# then relative to examples/).
run: abm
	cd examples && $(abspath $(BUILD))/abm $(ARGS)

# A recorded visit replayed on the sample bank: every screen of a complete visit scrolls by, and
# nothing else on standard output (the build's lines go to standard error).
demo:
	@$(MAKE) abm >&2
	@cd examples && $(abspath $(BUILD))/abm $(ARGS) < demo.keys

# Every test through ctest, fitted to an 80-column terminal: a progress line, then each skipped
# and failed test with its reason, and the counts; ctest's full listing goes to $(BUILD)/test.log.
# The goal fails when a test does.
test: build
	@sh tests/report/run.sh $(BUILD) $(JOBS)

# The expected files of the transcript cases named in CASES, written from the built machine;
# a file that still matches (masked as the transcript test masks it) is left as it is.
CASES ?=
.PHONY: transcripts
transcripts: configure
	@test -n "$(strip $(CASES))" || { echo 'name the cases: make transcripts CASES="name ..."' >&2; exit 2; }
	cmake --build $(BUILD) -j $(JOBS) --target abm_transcripts
	$(BUILD)/tests/abm_transcripts tests/e2e/cases $(CASES)

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=$(SANITIZE_BUILD) CMAKE_FLAGS="-DABM_SANITIZE=ON $(CMAKE_FLAGS)"

# The machine (stripped), its manual page, the sample bank and the demo keys under PREFIX.
install: abm
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# Every file the last `make install` from BUILD wrote (its install_manifest.txt), and nothing
# else; PREFIX must be that install's.
uninstall:
	cmake -DMANIFEST=$(abspath $(BUILD))/install_manifest.txt -DPREFIX=$(PREFIX) \
	  -P packaging/uninstall.cmake

# The Debian package, abm_<version>_<arch>.deb in PACKAGE_BUILD, from a Release build of its own.
PACKAGE_BUILD ?= build-package
package: packages
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DABM_TESTS=OFF \
	  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target abm
	cd $(PACKAGE_BUILD) && cpack -G DEB

# Each libFuzzer target for FUZZ_SECONDS, starting from the seed corpus in tests/fuzz/corpus/
# (needs clang and its compiler-rt). New inputs gather in $(FUZZ_BUILD)/corpus/, a crashing input
# lands in $(FUZZ_BUILD)/artifacts/ and fails the run.
FUZZ_BUILD ?= fuzz-build
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++
FUZZ_NAMES = database machine line_scan number_format
.PHONY: fuzz
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DABM_FUZZ=ON -DABM_TESTS=OFF \
	  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_NAMES))
	mkdir -p $(FUZZ_BUILD)/artifacts
	set -e; for name in $(FUZZ_NAMES); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	  $(FUZZ_BUILD)/tests/fuzz/fuzz_$$name -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	    -print_final_stats=1 -dict=tests/fuzz/$$name.dict \
	    -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$name- \
	    $(FUZZ_BUILD)/corpus/$$name tests/fuzz/corpus/$$name; \
	done

# The benchmarks, in a Release build of their own: loads of generated banks of 1,000 to
# 1,000,000 lines in two orders, banks of one card with 1,000 to 100,000 accounts, the dump of a
# wrong PIN in a bank of 100,000 cards, the scripted session of 100,000 keys, that session and
# the load and dump of 1,000,000 lines through a pipe against cat, the resume of a recording of
# 1,000,000 keys against its replay on standard input, a 1,000,000-line bank stored in a
# throwaway PostgreSQL against psql's \copy of its rows, scripted visits on that server against
# the in-memory store, 1, 4 and 16 machines on one bank there against pgbench's simple updates,
# and the peak memory of large banks. Medians of one run on a machine that may be busy: figures
# to read, not tests to pass.
BENCH_BUILD ?= build-bench
.PHONY: bench
bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DABM_BENCH=ON -DABM_TESTS=OFF \
	  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target abm abm_bench abm_bench_tool
	$(BENCH_BUILD)/bench/abm_bench
	bench/session_vs_cat.sh $(BENCH_BUILD)
	bench/load_vs_cat.sh $(BENCH_BUILD)
	bench/resume_vs_replay.sh $(BENCH_BUILD)
	bench/bank_vs_copy.sh $(BENCH_BUILD)
	bench/visits_bank_vs_memory.sh $(BENCH_BUILD)
	bench/machines_vs_pgbench.sh $(BENCH_BUILD)
	$(BENCH_BUILD)/bench/abm_bench_tool memory $(BENCH_BUILD)/abm

# Lays out every C++ file of src/, tests/ and bench/ as .clang-format says; make test fails on
# one that is not.
format:
	find src tests bench \( -name '*.h' -o -name '*.cpp' \) -print0 | xargs -0 clang-format -i

# Every build folder the targets above create.
clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD) $(COVERAGE_BUILD)

# Every test in a gcov build of its own (in COVERAGE_BUILD), then gcovr's summary for src/: the
# share of its lines and branches run, the branches that only an exception or nothing can take
# left out. The counters start from zero each time; the summary comes also when a test fails, and
# the goal then fails.
COVERAGE_BUILD ?= build-coverage
.PHONY: coverage
coverage:
	@command -v gcovr >/dev/null || { echo 'gcovr is not installed (sh setup.sh optional)' >&2; exit 1; }
	$(MAKE) build BUILD=$(COVERAGE_BUILD) CMAKE_FLAGS="-DABM_COVERAGE=ON $(CMAKE_FLAGS)"
	find $(COVERAGE_BUILD) -name '*.gcda' -delete
	@status=0; $(MAKE) test BUILD=$(COVERAGE_BUILD) \
	  CMAKE_FLAGS="-DABM_COVERAGE=ON $(CMAKE_FLAGS)" || status=$$?; \
	  gcovr --root . --filter 'src/' --exclude-throw-branches --exclude-unreachable-branches \
	    --print-summary --output $(COVERAGE_BUILD)/coverage.txt $(COVERAGE_BUILD) \
	    | grep -E '^(lines|branches):'; \
	  echo "per file: $(COVERAGE_BUILD)/coverage.txt"; exit $$status
