# The two commands a newcomer needs, and a few more. Each first brings the
# packages the build needs that are missing (tools/install-deps).
#   make run     build, then run the system (PROGRAM=/bin/... to pick the program)
#   make test    build, then run every test
#   make bench   build, then run the benchmarks
#   make fuzz    build the fuzz targets (build-fuzz/), run each FUZZ_SECONDS
#   make fuzz-check  run each fuzz target over its corpus and a few seconds more (CI)

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PROGRAM ?= /bin/Spawnbar
SOCKET ?= $(BUILD)/spawn.sock
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all configure run test bench fuzz fuzz-build fuzz-check clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

# Before the first configure, and again when the list of what the build needs
# changes, bring what is missing (or say how to); the stamp keeps later runs
# from asking at all.
$(BUILD)/.deps-checked $(FUZZ_BUILD)/.deps-checked: tools/install-deps
	@sh tools/install-deps --check
	@mkdir -p $(@D) && touch $@

configure: $(BUILD)/.deps-checked
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja

# Without a display the screen stays in memory; the automation socket reaches it.
run: all
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then echo "No display: running headless; look with $(BUILD)/spawnctl --socket $(SOCKET) screenshot shot.png (see docs/automation.md)"; fi
	$(BUILD)/spawnhost --automation $(SOCKET) $(PROGRAM)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: all
	bench/run.sh $(BUILD)

fuzz-build: $(FUZZ_BUILD)/.deps-checked
	@test -f $(FUZZ_BUILD)/build.ninja || cmake -S . -B $(FUZZ_BUILD) -G Ninja -DSPAWN_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-check: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) 5

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
