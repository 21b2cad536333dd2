# The two commands of the README:
#   make run    build the three programs and the catalogues, then run the
#               set-up utility on the bundled demo installation
#   make test   build everything else too (tests, benchmarks), then run every test
# Others:
#   make build       everything, without running anything
#   make package     the Debian package build/travkit_VERSION_ARCH.deb (in the
#                    build directory's configuration when it has one)
#   make asan-test   the tests under AddressSanitizer and UBSan, in build-asan/
# Each installs the Debian packages it needs first (scripts/deps.sh).
JOBS ?= $(shell nproc)
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
# WERROR=ON turns compiler warnings into errors (CI builds so).
WERROR ?= OFF
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTRAVKIT_WERROR=$(WERROR) >/dev/null

.PHONY: all build run test package asan-test clean

all: build

build:
	@./scripts/deps.sh test
	@$(CONFIGURE)
	@./scripts/build.sh $(BUILD) $(JOBS)

run:
	@./scripts/deps.sh run
	@$(CONFIGURE)
	@./scripts/build.sh $(BUILD) $(JOBS) programs
	@./scripts/run-demo.sh $(BUILD)

test:
	@./scripts/deps.sh test
	@$(CONFIGURE)
	@./scripts/build.sh $(BUILD) $(JOBS)
	@./scripts/test.sh $(BUILD) $(JOBS)

package:
	@./scripts/deps.sh package
	@[ -f $(BUILD)/CMakeCache.txt ] || $(CONFIGURE)
	@./scripts/build.sh $(BUILD) $(JOBS) programs
	@cd $(BUILD) && rm -f travkit_*.deb && { cpack -G DEB >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }; } && \
	  ls -1 "$$PWD"/travkit_*.deb

asan-test:
	@./scripts/deps.sh test
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTRAVKIT_SANITIZE=ON -DTRAVKIT_BENCH=OFF -DTRAVKIT_WERROR=$(WERROR) >/dev/null
	@./scripts/build.sh build-asan $(JOBS)
	@./scripts/test.sh build-asan $(JOBS)

clean:
	rm -rf $(BUILD) build-asan
