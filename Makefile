# Set-up, build and tests on Debian. Missing packages are installed with
# apt-get (through sudo when not root).
SHELL := /bin/bash
BUILD ?= build
TSAN_BUILD ?= build-tsan
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)
JOBS ?= $(shell nproc)

PACKAGES := cmake ninja-build g++ pkg-config git \
  libgtest-dev libgmock-dev googletest libbenchmark-dev libudev-dev \
  qt6-base-dev qt6-base-dev-tools libgl-dev \
  xvfb xauth fonts-liberation fonts-dejavu-core clang-format \
  dpkg-dev file lintian man-db groff-base \
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 fonts-wine \
  clang libclang-rt-14-dev util-linux
# The guest of `make test-hardware`: QEMU, its initramfs, udev inside it.
PACKAGES += qemu-system-x86 busybox-static cpio udev
# The 32-bit tzv-flash.exe in the guest: 32-bit Wine (the i386 architecture
# is added for it).
PACKAGES += wine32:i386

.PHONY: all deps configure build run test test-unprivileged test-asan test-tsan test-package \
  package test-windows windows windows-configure fuzz bench gui demo format clean test-hardware

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  if echo "$$missing" | grep -q ':i386' && ! dpkg --print-foreign-architectures | grep -qx i386; then \
	    $(SUDO) dpkg --add-architecture i386; \
	  fi; \
	  $(SUDO) apt-get update && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZV_WERROR=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The main job: write the sample application image into the virtual device.
run: build
	$(BUILD)/src/cli/tzv-flash --simulate --app samples/demo-app.bin

test: build
	set -o pipefail; ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) | tee $(BUILD)/ctest.log
	$(MAKE) test-unprivileged
	$(MAKE) test-package
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-windows
	$(MAKE) test-hardware

# The tests that skip as root (permissions do not bind it), again as nobody.
test-unprivileged:
	tests/run_unprivileged.sh $(BUILD) $(BUILD)/ctest.log

# Every suite (the Qt ones on the offscreen platform) and the corpus replays
# under AddressSanitizer and UndefinedBehaviorSanitizer, stopping at the first
# error. Debug at -O1 and no benchmarks, to keep the build short.
test-asan: deps
	@[ -f $(ASAN_BUILD)/build.ninja ] || cmake -S . -B $(ASAN_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DTZV_WERROR=ON -DTZV_ASAN=ON -DTZV_BUILD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1" \
	UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The Debian package (.deb in $(BUILD)), for `apt install ./file.deb`.
package: build
	cd $(BUILD) && cpack -G DEB

# The package's files, lintian, its scripts and its unpacked programs.
test-package: package
	tests/package/check_package.sh $(BUILD)

# The threaded suites again, under ThreadSanitizer.
test-tsan: deps
	@[ -f $(TSAN_BUILD)/build.ninja ] || cmake -S . -B $(TSAN_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DTZV_WERROR=ON -DTZV_TSAN=ON -DTZV_BUILD_GUI=OFF -DTZV_BUILD_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -L threaded -j $(JOBS)

# Windows: both programs cross-built with mingw-w64, linked statically. The
# 64-bit build's suites run under Wine; the 32-bit build is compiled, linked
# and its headers and resources checked (32-bit programs cannot run here).
WIN64_BUILD ?= build-win64
WIN32_BUILD ?= build-win32
WIN_TRIPLET_$(WIN64_BUILD) := x86_64
WIN_TRIPLET_$(WIN32_BUILD) := i686

# GoogleTest for a Windows target, from Debian's googletest sources. Kept:
# a later re-configure of the build looks for it again.
.PRECIOUS: %/gtest/lib/cmake/GTest/GTestConfig.cmake
%/gtest/lib/cmake/GTest/GTestConfig.cmake: | deps
	cmake -S /usr/src/googletest -B $*/gtest-build -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-$(WIN_TRIPLET_$*).cmake \
	  -DCMAKE_INSTALL_PREFIX=$(CURDIR)/$*/gtest
	cmake --build $*/gtest-build --target install -j $(JOBS)

%/build.ninja: | %/gtest/lib/cmake/GTest/GTestConfig.cmake
	cmake -S . -B $* -G Ninja -DCMAKE_BUILD_TYPE=Release -DTZV_WERROR=ON -DTZV_BUILD_BENCH=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-$(WIN_TRIPLET_$*).cmake \
	  -DGTest_DIR=$(CURDIR)/$*/gtest/lib/cmake/GTest \
	  -DTZV_WINDOW_PROGRAM_32="$(CURDIR)/$(WIN32_BUILD)/src/ui/win32/Tarvik Zoriv Voredir.exe"

windows-configure: $(WIN64_BUILD)/build.ninja $(WIN32_BUILD)/build.ninja

# The two programs and tzv-flash.exe, into $(WIN32_BUILD)/dist/bin (32-bit)
# and $(WIN64_BUILD)/dist/bin (64-bit).
windows: windows-configure
	cmake --build $(WIN32_BUILD) -j $(JOBS)
	cmake --install $(WIN32_BUILD) --prefix $(CURDIR)/$(WIN32_BUILD)/dist
	cmake --build $(WIN64_BUILD) -j $(JOBS)
	cmake --install $(WIN64_BUILD) --prefix $(CURDIR)/$(WIN64_BUILD)/dist

test-windows: windows
	ctest --test-dir $(WIN32_BUILD) --output-on-failure -L pe
	tests/win32/run_under_wine.sh $(WIN64_BUILD) -j $(JOBS)

# The real USB HID stack: tzv-flash, the Linux link suites and the udev rule
# against a USB HID gadget (tzv-gadget-device on dummy_hcd) in a QEMU guest
# running Debian's kernel, fetched once into $(BUILD)/hardware. One case by
# hand: tests/hardware/run_guest.sh $(BUILD) tests/hardware/hardware_cases.sh $(BUILD) CASE
test-hardware: build
	tests/hardware/prepare_wine_prefix.sh $(BUILD)
	tests/hardware/run_guest.sh $(BUILD) tests/hardware/hardware_cases.sh $(BUILD)

# Each fuzz target under libFuzzer (clang) for FUZZ_SECONDS; one line each.
fuzz: deps
	@[ -f $(FUZZ_BUILD)/build.ninja ] || CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZV_FUZZ=ON -DBUILD_TESTING=OFF -DTZV_BUILD_GUI=OFF \
	  -DTZV_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The tool against the limits of its transport, and 2000 updates in a row.
bench: build
	$(BUILD)/bench/limit_bench
	tests/hardware/run_guest.sh $(BUILD) bench/kernel_round_trip.sh $(BUILD)

gui: build
	$(BUILD)/src/ui/qt/tarvik-zoriv-voredir

demo: build
	$(BUILD)/src/ui/qt/tarvik-zoriv-voredir-demo

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(TSAN_BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN64_BUILD) $(WIN32_BUILD)
