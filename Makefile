# The two commands a newcomer needs, and a few more.
#   make run     build, then run the system (PROGRAM=/bin/... to pick the program)
#   make test    build, then run every test
#   make bench   build, then run the benchmarks

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PROGRAM ?= /bin/hello

.PHONY: all configure run test bench clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja

run: all
	$(BUILD)/spawnhost $(PROGRAM)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: all
	bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
