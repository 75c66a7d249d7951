# Front door. `make` builds build/libtarn.so; `make test` installs what is
# missing, builds and runs every test; `make check-sanitize` runs the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer.
#
# Each step installs only what it needs (scripts/bootstrap PROFILE): `make`
# the build profile, `make test` and `make demo` the test profile, every
# check target the check profile.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
TARN_WERROR ?= OFF
# Ninja when present (looked up when a recipe runs, after bootstrap); an
# existing build folder keeps the generator it was configured with.
CMAKE_GEN   = $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)
gen         = $(if $(wildcard $(1)/CMakeCache.txt),,$(CMAKE_GEN))

.PHONY: all build test install check-install check-cross check-format format check-sanitize check-java-asan check-tsan check-valgrind check-clang check-fuzz check-fresh bench bench-e2e bootstrap demo clean

all: build

# The profile of the goal that runs; a target-specific value reaches the
# prerequisites too, so `make test` builds with the test profile.
PROFILE ?= build
test demo: PROFILE = test
check-%: PROFILE = check
bench bench-e2e: PROFILE = check

bootstrap:
	@scripts/bootstrap $(PROFILE)

# The build profile has neither GoogleTest nor a JDK: a first configure
# from `make` leaves the tests and the Java binding out, and one from any
# other step puts them in (a later `make` keeps what the folder has).
PARTS_build = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DTARN_TESTS=OFF -DTARN_JAVA=OFF)
PARTS_test  = -DTARN_TESTS=ON -DTARN_JAVA=ON
PARTS_check = $(PARTS_test)

build: bootstrap
	cmake -S . -B $(BUILD) $(call gen,$(BUILD)) -DCMAKE_BUILD_TYPE=Release -DTARN_WERROR=$(TARN_WERROR) $(PARTS_$(PROFILE))
	cmake --build $(BUILD) -j $(JOBS)

test: bootstrap build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Installs the libraries, headers, tarnctl, the CMake package and the
# pkg-config files under PREFIX (DESTDIR is honoured as well).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The built tree installed into a scratch prefix and consumed as another
# project would: find_package, pkg-config, add_subdirectory, FetchContent;
# and a configure without libcurl that must fail unless the part is off.
check-install: build
	tests/consumer/check_install.sh $(BUILD) $(JOBS)

# The library, the unit tests, the ABI check and the host test built with
# Debian's cross compilers and run under qemu-user: 64-bit ARM, 32-bit ARM
# and 32-bit x86, the instruction sets of Android's arm64-v8a, armeabi-v7a
# and x86 (x86_64 is the native build). The daemon tests stay native.
# CROSS_TARGETS picks some: make check-cross CROSS_TARGETS=aarch64-linux-gnu
CROSS_TARGETS ?= aarch64-linux-gnu arm-linux-gnueabihf i686-linux-gnu
# qemu-i386 hangs in every pthread_create of an i686 program, so the test
# suites that start threads (named *Threads) and the host that calls on two
# threads run on the other targets only.
CROSS_SKIP_i686-linux-gnu = -E 'Threads\.|^host\.leakcheck$$'
check-cross: $(addprefix check-cross-,$(CROSS_TARGETS))

check-cross-%:
	@scripts/bootstrap check
	cmake -S . -B build-cross-$* $(call gen,build-cross-$*) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$*.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DTARN_WERROR=$(TARN_WERROR) -DTARN_CURL=OFF -DTARN_TOOLS=OFF
	cmake --build build-cross-$* -j $(JOBS)
	ctest --test-dir build-cross-$* --output-on-failure -j $(JOBS) $(CROSS_SKIP_$*)

check-sanitize: bootstrap
	cmake -S . -B $(SAN_BUILD) $(call gen,$(SAN_BUILD)) -DCMAKE_BUILD_TYPE=Debug -DTARN_SANITIZE=ON -DTARN_WERROR=$(TARN_WERROR)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

# The Java binding's tests that need no daemon, with libtarn and the JNI
# library built under AddressSanitizer and its runtime preloaded into the JVM
# (check-sanitize leaves Java out: a JVM does not load a sanitized library by
# itself). Leak checking stays off: the JVM's own allocations would drown it.
JASAN_BUILD ?= build-asan-java
JASAN_FLAGS  = -fsanitize=address -fno-omit-frame-pointer
check-java-asan: bootstrap
	cmake -S . -B $(JASAN_BUILD) $(call gen,$(JASAN_BUILD)) -DCMAKE_BUILD_TYPE=Debug -DTARN_WERROR=$(TARN_WERROR) \
	  -DTARN_TESTS=ON -DTARN_JAVA=ON -DTARN_CURL=OFF -DTARN_TOOLS=OFF \
	  "-DCMAKE_C_FLAGS=$(JASAN_FLAGS)" "-DCMAKE_CXX_FLAGS=$(JASAN_FLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address
	cmake --build $(JASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1 \
	  LD_PRELOAD=$$($${CC:-cc} -print-file-name=libasan.so) \
	  ctest --test-dir $(JASAN_BUILD) -L java -E 'daemon|push|install|jdeps' --output-on-failure -j $(JOBS)

# The unit tests and the real-daemon tests of the library under
# ThreadSanitizer: the lock discipline of each client record and of the
# registry, clients on several threads, and refreshes against real daemons.
TSAN_BUILD ?= build-tsan
check-tsan: bootstrap
	cmake -S . -B $(TSAN_BUILD) $(call gen,$(TSAN_BUILD)) -DCMAKE_BUILD_TYPE=Debug -DTARN_TSAN=ON -DTARN_WERROR=$(TARN_WERROR)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target tarn_unit tarn_daemon_test tarn_daemon_clients_test tarn_daemon_shutdown
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) -L 'unit|integration' -E '^daemon\.tarnctl' \
	  --output-on-failure -j $(JOBS)

# Every unit test in its own process under valgrind's memcheck, which also
# sees reads of uninitialised memory that the sanitizers do not.
check-valgrind: build
	@$(BUILD)/tests/tarn_unit --gtest_list_tests | awk '/^[^ ]/ {s = $$1} /^  / {print s $$1}' | \
	  xargs -P $(JOBS) -I{} sh -c 'out=$$(valgrind -q --error-exitcode=99 $(BUILD)/tests/tarn_unit \
	    --gtest_brief=1 --gtest_filter={} 2>&1) || { printf "%s\n" "$$out"; exit 1; }' && \
	  valgrind -q --error-exitcode=99 $(BUILD)/tests/tarn_host $(BUILD)/libtarn.so && \
	  valgrind -q --error-exitcode=99 $(BUILD)/tests/tarn_host_leakcheck $(BUILD)/libtarn.so && \
	  echo "valgrind: every unit test and the host tests ran clean"

# Every C and C++ source as .clang-format lays it out.
FORMAT_FILES = $(shell git ls-files '*.c' '*.cpp' '*.h')
check-format:
	@clang-format --dry-run --Werror $(FORMAT_FILES) && echo "format: $(words $(FORMAT_FILES)) files as laid out"

format:
	clang-format -i $(FORMAT_FILES)

# The same tests built with clang, whose extra warnings catch code that
# would run at load time.
CLANG_BUILD ?= build-clang
check-clang: bootstrap
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_BUILD) $(call gen,$(CLANG_BUILD)) -DCMAKE_BUILD_TYPE=Release -DTARN_WERROR=$(TARN_WERROR)
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	ctest --test-dir $(CLANG_BUILD) --output-on-failure -j $(JOBS)

# Runs each fuzz target for FUZZ_SECONDS over a scratch copy of its corpus:
# the response path, the host handler, tarn_call's guard, then the snapshot
# builder. A failing input is written into $(FUZZ_BUILD) (crash-*, leak-*),
# to go into the target's corpus once mended.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
check-fuzz: bootstrap
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(call gen,$(FUZZ_BUILD)) -DCMAKE_BUILD_TYPE=Debug -DTARN_FUZZ=ON -DTARN_SANITIZE=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target tarn_fuzz tarn_fuzz_handler tarn_fuzz_call tarn_fuzz_snapshot
	rm -rf $(FUZZ_BUILD)/corpus && cp -r tests/fuzz/corpus $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/tests/tarn_fuzz -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZ_BUILD)/ -max_len=65536 $(FUZZ_BUILD)/corpus
	rm -rf $(FUZZ_BUILD)/handler_corpus && cp -r tests/fuzz/handler_corpus $(FUZZ_BUILD)/handler_corpus
	$(FUZZ_BUILD)/tests/tarn_fuzz_handler -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZ_BUILD)/ -max_len=16384 $(FUZZ_BUILD)/handler_corpus
	rm -rf $(FUZZ_BUILD)/call_corpus && cp -r tests/fuzz/call_corpus $(FUZZ_BUILD)/call_corpus
	$(FUZZ_BUILD)/tests/tarn_fuzz_call -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZ_BUILD)/ -max_len=4096 $(FUZZ_BUILD)/call_corpus
	rm -rf $(FUZZ_BUILD)/snapshot_corpus && cp -r tests/fuzz/snapshot_corpus $(FUZZ_BUILD)/snapshot_corpus
	$(FUZZ_BUILD)/tests/tarn_fuzz_snapshot -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZ_BUILD)/ -max_len=16384 $(FUZZ_BUILD)/snapshot_corpus

# The report: tarn against the bare-yyjson floor per workload, and the peak
# memory of each listing shape; also written to $(BENCH_BUILD)/bench.json.
# BENCH_ARGS=--quick runs every workload once (CI: builds and runs, no timing).
BENCH_BUILD ?= build-bench
BENCH_ARGS  ?=
bench: bootstrap
	cmake -S . -B $(BENCH_BUILD) $(call gen,$(BENCH_BUILD)) -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON -DTARN_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target tarn_bench
	$(BENCH_BUILD)/bench/tarn_bench --json $(BENCH_BUILD)/bench.json $(BENCH_ARGS)

# The client's CPU end to end: an aria2c of its own on loopback holding
# 10,000 paused downloads, tarn through libtarn_curl against libcurl and
# yyjson alone, pinned to one core and interleaved; the rows join the report
# of make bench in $(BENCH_BUILD)/bench.json as "end_to_end".
bench-e2e: bootstrap
	cmake -S . -B $(BENCH_BUILD) $(call gen,$(BENCH_BUILD)) -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON -DTARN_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target tarn_bench_e2e
	$(BENCH_BUILD)/bench/tarn_bench_e2e --json $(BENCH_BUILD)/bench.json $(BENCH_ARGS)

demo: bootstrap build
	scripts/demo $(BUILD)

# The README's two commands on a fresh minimal Debian bookworm, made with
# debootstrap from this machine's mirror under $(FRESH_BUILD): the current
# commit cloned into it, its prerequisites installed as the README says,
# then make test and make demo as root in a clean environment. Needs root.
FRESH_BUILD ?= build-fresh
check-fresh: bootstrap
	scripts/check-fresh $(FRESH_BUILD) $(JOBS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-example $(addprefix build-cross-,$(CROSS_TARGETS))
