# Front door. `make` builds build/libtarn.so; `make test` installs what is
# missing, builds and runs every test; `make check-sanitize` runs the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
TARN_WERROR ?= OFF
CMAKE_GEN  := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)
YYJSON     := .deps/yyjson-0.10.0/src/yyjson.c

.PHONY: all build test check-sanitize bootstrap demo clean

all: build

$(YYJSON):
	scripts/bootstrap yyjson

bootstrap:
	scripts/bootstrap

build: $(YYJSON)
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTARN_WERROR=$(TARN_WERROR)
	cmake --build $(BUILD) -j $(JOBS)

test: bootstrap build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

check-sanitize: bootstrap
	cmake -S . -B $(SAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTARN_SANITIZE=ON -DTARN_WERROR=$(TARN_WERROR)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

demo: bootstrap build
	scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
