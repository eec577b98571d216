# Set-up, build and tests on Debian. `make run`, `make test` and the targets
# whose comment says so install the missing packages with apt-get (through
# sudo when not root); `make` and `make build` only build.
# The cmake lines are CMakePresets.json's (cmake --list-presets); each folder
# below can be moved (make BUILD=elsewhere), so the builds name their folder.
SHELL := /bin/bash
BUILD ?= build
TSAN_BUILD ?= build-tsan
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)
JOBS ?= $(shell nproc)

# What building and running the Linux programs needs (`make run`): the
# compiler, CMake, Qt, libudev, libsystemd (the station's journal entries),
# nlohmann-json, and GoogleTest and Google Benchmark, which the default build
# compiles too; udev and systemd name the folders of the udev rule and the
# station's unit (pkg-config udev, systemd).
PACKAGES := cmake ninja-build g++ pkg-config git \
  libgtest-dev libgmock-dev googletest libbenchmark-dev libudev-dev libsystemd-dev udev systemd \
  nlohmann-json3-dev \
  qt6-base-dev qt6-base-dev-tools libgl-dev fonts-liberation fonts-dejavu-core

# What the tests need beyond that (`make test`): an X server, the Debian
# package's checks, clang, the Windows cross compilers, 64- and 32-bit Wine
# (the latter from Debian's i386 architecture), locales for the code-page
# tests, and wixl and zip for the Windows installers and archives; xwininfo
# (x11-utils) to see Wine's desktop up in the test guest; systemd (its
# journald, journalctl and systemd-analyze) and jq for the station's journal,
# unit and log counts; openbox, xdotool and imagemagick to drive the station
# window on Xvfb as an operator would, and to keep its screenshot.
TEST_PACKAGES := xvfb xauth x11-utils openbox xdotool imagemagick clang-format util-linux systemd jq \
  dpkg-dev file lintian man-db groff-base \
  clang libclang-rt-14-dev \
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix \
  wine64 wine32:i386 fonts-wine locales \
  wixl msitools zip unzip
# The QEMU guest of `make test-hardware`: QEMU, its initramfs, udev inside it;
# jq to read the station's JSON lines there.
HARDWARE_TEST_PACKAGES := qemu-system-x86 busybox-static cpio udev jq

# Installs the missing ones of the packages given, with apt-get.
define install_packages
	@missing=$$(for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi
endef

.PHONY: all deps test-deps check-tools configure build run test test-linux guest-prepare \
  test-unprivileged \
  test-asan asan-build test-tsan tsan-build \
  test-package package test-windows windows windows-32 windows-64 windows-configure \
  windows-suites-32 windows-suites-64 windows-installers-check test-hardware test-service fuzz bench \
  gui demo station-demo format clean

all: build

# Installs what building and running the Linux programs needs.
deps:
	$(call install_packages,$(PACKAGES))

# `make` and `make build` install nothing: they stop, naming what is missing.
check-tools:
	@missing=$$(for t in cmake ninja g++ pkg-config; do command -v $$t >/dev/null || echo $$t; done); \
	if [ -n "$$missing" ]; then \
	  echo "Missing:" $$missing"; \`make run\` (or \`make deps\`) installs what the build needs." >&2; \
	  exit 1; \
	fi

# 32-bit Wine comes from the i386 architecture, which apt must know first.
test-deps: deps
	@dpkg --print-foreign-architectures | grep -qx i386 || $(SUDO) dpkg --add-architecture i386
	$(call install_packages,$(TEST_PACKAGES) $(HARDWARE_TEST_PACKAGES))

configure: check-tools
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) --preset default

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The main job: write the sample application image into the virtual device.
# Builds only what it runs: a newcomer's first command waits for no test.
run: deps
	$(MAKE) configure
	cmake --build $(BUILD) -j $(JOBS) --target tzv-flash
	$(BUILD)/src/cli/tzv-flash --simulate --app samples/demo-app.bin

# One stage after another, each on every core: the Linux build and its
# suites, the two Windows builds, AddressSanitizer's build and suites,
# ThreadSanitizer's. The suites under Wine, which mostly wait (on Wine, on
# their windows and programs), and what the test guest makes once (its
# kernel, its Wine prefix) run beside the builds after theirs, each target's
# output in one piece. Then the test guest's stages, alone: its emulation
# takes every core.
test: test-deps
	$(MAKE) --no-print-directory -j 4 --output-sync=target TZV_TEST_SEQUENCE=yes \
	  test-linux guest-prepare test-asan test-tsan \
	  windows-suites-32 windows-suites-64 windows-installers-check
	$(MAKE) test-service
	$(MAKE) test-hardware

ifeq ($(TZV_TEST_SEQUENCE),yes)
windows-32: | test-linux
guest-prepare: | test-linux
asan-build: | windows-64
tsan-build: | test-asan
endif

# The Linux build's suites (not the guest's), then again as nobody, then the
# package.
test-linux: build
	set -o pipefail; ctest --preset default --test-dir $(BUILD) -j $(JOBS) -LE '^(hardware|service)$$' \
	  | tee $(BUILD)/ctest.log
	$(MAKE) test-unprivileged
	$(MAKE) test-package

# What the test guest fetches and makes once, in $(BUILD)/hardware: Debian's
# kernel, the initramfs, the Wine prefix of its Wine cases.
guest-prepare: test-deps
	mkdir -p $(BUILD)/hardware
	tests/hardware/guest_kernel.sh $(BUILD)/hardware
	tests/hardware/make_initramfs.sh $(BUILD)/hardware
	tests/hardware/prepare_wine_prefix.sh $(BUILD)

# The tests that skip as root (label privileged-skip: permissions do not bind
# root), again as nobody.
test-unprivileged:
	tests/run_unprivileged.sh $(BUILD)

# Every suite (the Qt ones on the offscreen platform) and the corpus replays
# under AddressSanitizer and UndefinedBehaviorSanitizer, stopping at the first
# error. Debug at -O1 and no benchmarks, to keep the build short.
# Installs the missing packages.
asan-build: deps
	@[ -f $(ASAN_BUILD)/build.ninja ] || cmake -S . -B $(ASAN_BUILD) --preset asan
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: asan-build
	ctest --preset asan --test-dir $(ASAN_BUILD) -j $(JOBS)

# The Debian package (.deb in $(BUILD)), for `apt install ./file.deb`.
# Installs the missing packages.
package: deps
	$(MAKE) build
	cd $(BUILD) && cpack -G DEB

# The package's files, lintian, its scripts and its unpacked programs.
# Installs the missing packages.
test-package: test-deps package
	tests/package/check_package.sh $(BUILD)

# The threaded suites again, under ThreadSanitizer, built by clang (so that
# every change builds with both compilers). Installs the missing packages.
tsan-build: test-deps
	@[ -f $(TSAN_BUILD)/build.ninja ] || cmake -S . -B $(TSAN_BUILD) --preset tsan
	cmake --build $(TSAN_BUILD) -j $(JOBS)

test-tsan: tsan-build
	ctest --preset tsan --test-dir $(TSAN_BUILD) -j $(JOBS)

# Windows: both programs cross-built with mingw-w64, linked statically. The
# 64-bit build's suites run under 64-bit Wine here. The 32-bit build's run
# under 32-bit Wine: here where the kernel runs 32-bit programs, otherwise in
# one boot of the test guest of test-hardware (its kernel cached in
# $(BUILD)/hardware), some 5 to 8 minutes. Both builds' files (imports, the
# 32-bit one's against what Windows XP has) are checked here.
WIN64_BUILD ?= build-win64
WIN32_BUILD ?= build-win32
WIN_TRIPLET_$(WIN64_BUILD) := x86_64
WIN_TRIPLET_$(WIN32_BUILD) := i686

# GoogleTest for a Windows target, from Debian's googletest sources. Kept:
# a later re-configure of the build looks for it again. Installs the missing
# packages, as every Windows target below does.
.PRECIOUS: %/gtest/lib/cmake/GTest/GTestConfig.cmake
%/gtest/lib/cmake/GTest/GTestConfig.cmake: | test-deps
	cmake -S /usr/src/googletest -B $*/gtest-build -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-$(WIN_TRIPLET_$*).cmake \
	  -DCMAKE_INSTALL_PREFIX=$(CURDIR)/$*/gtest
	cmake --build $*/gtest-build --target install -j $(JOBS)

# The presets win32 and win64; their folders named again, as either may be moved.
WIN_PRESET_$(WIN64_BUILD) := win64
WIN_PRESET_$(WIN32_BUILD) := win32
%/build.ninja: | %/gtest/lib/cmake/GTest/GTestConfig.cmake
	cmake -S . -B $* --preset $(WIN_PRESET_$*) \
	  -DGTest_DIR=$(CURDIR)/$*/gtest/lib/cmake/GTest \
	  -DTZV_WINDOW_PROGRAM_32="$(CURDIR)/$(WIN32_BUILD)/src/ui/win32/Tarvik Zoriv Voredir.exe"

windows-configure: $(WIN64_BUILD)/build.ninja $(WIN32_BUILD)/build.ninja

# The programs' version block (the project's version) and the packages'
# version: the same unless a later build of the same programs is packaged
# (`make windows WIN_VERSION=2.0.1.2`), which then replaces the installed one.
WIN_PROGRAM_VERSION := $(shell awk '/^project/ { for (i = 1; i < NF; i++) \
  if ($$i == "VERSION") print $$(i + 1) }' CMakeLists.txt)
WIN_VERSION ?= $(WIN_PROGRAM_VERSION)

# A Windows build's dist folder (the programs stripped; the unstripped ones
# stay in the build folder for crash analysis), its .msi (wixl) and its .zip:
# $(call windows_dist,BUILD,ARCH) with ARCH x86 or x64.
define windows_dist
	cmake --build $(1) -j $(JOBS)
	rm -rf $(1)/dist
	cmake --install $(1) --prefix $(CURDIR)/$(1)/dist --strip
	packaging/windows/make-msi.sh $(1)/dist/bin $(2) $(WIN_VERSION) $(WIN_PROGRAM_VERSION) \
	  res/icon127.ico $(1)/tarvik-zoriv-voredir-$(WIN_VERSION)-$(2).msi
	rm -f $(1)/tarvik-zoriv-voredir-$(WIN_VERSION)-$(2).zip
	cd $(1)/dist/bin && zip -qX $(CURDIR)/$(1)/tarvik-zoriv-voredir-$(WIN_VERSION)-$(2).zip *
endef

# The two programs, tzv-flash.exe, the sample, the README and the licence in
# $(WIN32_BUILD)/dist/bin (32-bit) and $(WIN64_BUILD)/dist/bin (64-bit); beside
# each, the installer (.msi) and the same files as a .zip. The 32-bit build
# first: test-windows runs its suites while the 64-bit one builds.
windows: windows-32 windows-64

windows-32: windows-configure
	$(call windows_dist,$(WIN32_BUILD),x86)

windows-64: windows-configure | windows-32
	$(call windows_dist,$(WIN64_BUILD),x64)

# The suites under Wine mostly wait (on Wine, on their windows, on their
# programs): they run WINE_JOBS at a time, three a core, and each build's run
# (its own Wine prefix, wineserver and X server) and the installers' checks
# run beside the others and the 64-bit build, each one's output in one piece.
WINE_JOBS ?= $(shell echo $$(( 3 * $(JOBS) )))
test-windows: windows-configure
	$(MAKE) --no-print-directory -j 3 --output-sync=target \
	  windows-suites-32 windows-suites-64 windows-installers-check

# The 64-bit suites read the 32-bit window program too (its resources).
windows-suites-64: windows-64 windows-32
	tests/win32/run_under_wine.sh $(WIN64_BUILD) -j $(WINE_JOBS)
	TZV_WINE_LOCALE=zh_CN tests/win32/run_under_wine.sh $(WIN64_BUILD) -j $(WINE_JOBS) \
	  -R 'AnsiCodePage|SystemText'

windows-suites-32: windows-32
	TZV_GUEST_BUILD=$(BUILD) tests/win32/run_under_wine.sh $(WIN32_BUILD) -j $(WINE_JOBS)

windows-installers-check: windows-32 windows-64
	tests/win32/check_installers.sh $(WIN32_BUILD) $(WIN64_BUILD)

# The real USB HID stack: tzv-flash, the Linux link suites, the udev rule, the
# window and tzv-flash.exe under Wine against a USB HID gadget
# (tzv-gadget-device on dummy_hcd) in a QEMU guest running Debian's kernel,
# fetched once into $(BUILD)/hardware; first, the guest with a checkout and a
# build folder where its own mounts are (/tmp, /dev/shm). Each case is a CTest
# test of label hardware (TZV_GUEST_TESTS), the guest booted once for all:
# TZV_GUEST_CASES='info reject' ctest --test-dir $(BUILD) -L hardware -R 'info|reject'
# runs two. Or one case by hand, outside CTest:
# tests/hardware/run_guest.sh $(BUILD) tests/hardware/hardware_cases.sh $(BUILD) CASE
# Installs the missing packages.
test-hardware: test-deps build windows
	tests/hardware/prepare_wine_prefix.sh $(BUILD)
	tests/hardware/guest_paths_test.sh $(BUILD)
	cmake -B $(BUILD) -DTZV_GUEST_TESTS=ON
	ctest --test-dir $(BUILD) --output-on-failure -L '^hardware$$'

# The station's unit under a real systemd: the Debian package installed in
# test-hardware's guest booted with systemd as its first process, its cases
# (tests/hardware/service_cases.sh) run there with boards on dummy_hcd;
# about a minute. kmod comes with apt-get download, as the guest's kernel.
# Each case a CTest test of label service, as test-hardware's. One case by
# hand: tests/hardware/service_guest.sh $(BUILD) CASE
# Installs the missing packages.
SERVICE_TEST_PACKAGES := qemu-system-x86 busybox-static cpio systemd udev libnss-systemd util-linux \
  passwd jq
test-service: test-deps package
	$(call install_packages,$(SERVICE_TEST_PACKAGES))
	cmake -B $(BUILD) -DTZV_GUEST_TESTS=ON
	ctest --test-dir $(BUILD) --output-on-failure -L '^service$$'

# Each fuzz target under libFuzzer (clang) for FUZZ_SECONDS; one line each.
# Installs the missing packages.
fuzz: test-deps
	@[ -f $(FUZZ_BUILD)/build.ninja ] || cmake -S . -B $(FUZZ_BUILD) --preset fuzz
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The tool against the limits of its transport, 2000 updates in a row, and a
# station through whole shifts of virtual boards, in the station window too.
# Installs the missing packages.
bench: test-deps build
	$(BUILD)/bench/limit_bench
	$(BUILD)/bench/station_bench
	$(BUILD)/bench/station_window_bench
	tests/hardware/run_guest.sh $(BUILD) bench/kernel_round_trip.sh $(BUILD)

gui: configure
	cmake --build $(BUILD) -j $(JOBS) --target tarvik-zoriv-voredir
	$(BUILD)/src/ui/qt/tarvik-zoriv-voredir

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target tarvik-zoriv-voredir-demo
	$(BUILD)/src/ui/qt/tarvik-zoriv-voredir-demo

# The station window on a virtual shift, slowed down to be watched: 24 boards
# through 4 ports, their records in $(BUILD)/station-demo.jsonl.
station-demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target tarvik-zoriv-voredir-station
	$(BUILD)/src/ui/qt/tarvik-zoriv-voredir-station --simulate --sim-shift 24 --sim-ports 4 \
	  --sim-delay 20 --app samples/demo-app.bin --log $(BUILD)/station-demo.jsonl

# clang-format over every source; installs the missing packages.
format: test-deps
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(TSAN_BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN64_BUILD) $(WIN32_BUILD)
