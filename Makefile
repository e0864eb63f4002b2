# The two commands a newcomer needs, and a few more.
#   make run     build, then run the system (PROGRAM=/bin/... to pick the program)
#   make test    build, then run every test
#   make bench   build, then run the benchmarks

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PROGRAM ?= /bin/Spawnbar
SOCKET ?= $(BUILD)/spawn.sock

.PHONY: all configure run test bench clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja

# Without a display the screen stays in memory; the automation socket reaches it.
run: all
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then echo "No display: running headless; look with $(BUILD)/spawnctl --socket $(SOCKET) screenshot shot.png (see docs/automation.md)"; fi
	$(BUILD)/spawnhost --automation $(SOCKET) $(PROGRAM)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: all
	bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
