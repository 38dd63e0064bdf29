# The two entry points of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test clean

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	mkdir -p data
	./$(BUILD)/src/tidewren --conf tidewren.yaml

# Every test: normal build, ASan + UBSan, TSan (concurrency tests), fuzz smoke runs.
test: deps
	BUILD=$(BUILD) JOBS=$(JOBS) ./scripts/run-tests.sh

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz
