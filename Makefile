# The two entry points of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# Where `make install` puts the programs, the configuration and the systemd unit (DESTDIR is
# honoured too); fixed when the build tree is configured.
PREFIX ?= /usr/local

.PHONY: deps build run test clean install

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS)

install: build
	cmake --install $(BUILD)

run: build
	mkdir -p data
	./$(BUILD)/src/tidewren --conf tidewren.yaml

# Every test: normal build, ASan + UBSan, TSan (concurrency tests), fuzz smoke runs.
test: deps
	BUILD=$(BUILD) JOBS=$(JOBS) ./scripts/run-tests.sh

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz
