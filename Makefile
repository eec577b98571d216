# Set-up, build and tests on Debian. Missing packages are installed with
# apt-get (through sudo when not root).
SHELL := /bin/bash
BUILD ?= build
TSAN_BUILD ?= build-tsan
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)
JOBS ?= $(shell nproc)

PACKAGES := cmake ninja-build g++ pkg-config git \
  libgtest-dev libgmock-dev googletest libbenchmark-dev libudev-dev \
  qt6-base-dev qt6-base-dev-tools libgl-dev \
  xvfb xauth fonts-liberation fonts-dejavu-core clang-format \
  dpkg-dev file lintian man-db groff-base \
  wine64 fonts-wine

.PHONY: all deps configure build run test test-tsan test-package package gui demo format clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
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
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-package
	$(MAKE) test-tsan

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

gui: build
	$(BUILD)/src/ui/qt/tarvik-zoriv-voredir

demo: build
	$(BUILD)/src/ui/qt/tarvik-zoriv-voredir-demo

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(TSAN_BUILD)
