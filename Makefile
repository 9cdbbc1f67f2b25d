# The two commands of the README: `make run` and `make test`.
JOBS := $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan

.PHONY: run test build

build:
	bash scripts/setup.sh
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "Vandrel: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)."; exit 1; \
	fi
	$(BUILD)/app/vandrel

# The tests start python3 hundreds of times. A version manager's shim first in PATH costs seconds per
# start, so the tests run the system's own interpreter (scripts/setup.sh installs it) when there is one.
PYTHON_DIR := $(CURDIR)/$(BUILD)/system-python

# Each phase is timed; the times are printed together at the end.
test: export VANDREL_PHASES := $(CURDIR)/$(BUILD)/test-phases.txt
test: export PATH := $(if $(wildcard /usr/bin/python3),$(PYTHON_DIR):)$(PATH)
test:
	@mkdir -p $(BUILD) && rm -f $(VANDREL_PHASES)
	@if [ -x /usr/bin/python3 ]; then mkdir -p $(PYTHON_DIR) && ln -sf /usr/bin/python3 $(PYTHON_DIR)/python3; fi
	@bash scripts/timed.sh "release build" $(MAKE) --no-print-directory build
	@bash scripts/timed.sh "release tests" ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@bash scripts/timed.sh "sanitizer build" sh -c 'cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DVANDREL_SANITIZE=ON -DVANDREL_BENCH=OFF && cmake --build $(ASAN_BUILD) -j $(JOBS)'
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 bash scripts/timed.sh "sanitizer tests" \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE nosan
	@echo "make test took:" && cat $(VANDREL_PHASES)
