# The everyday commands: `make demo`, `make test` and `make install PREFIX=...`.
BUILD ?= build
PREFIX ?= /usr/local

.PHONY: all configure deliverables build demo test install

all: build

configure:
	tool/setup-deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja

# The launcher, libzolt, the core's script libraries and every plug-in; no tests.
deliverables: configure
	cmake --build $(BUILD) --target deliverables

# Everything, the tests included.
build: configure
	cmake --build $(BUILD)

demo: deliverables
	$(BUILD)/zolt examples/tour.zt

test: build
	ZOLT_BUILD_DIR=$(BUILD) tool/run-tests

# PREFIX/bin/zolt, PREFIX/lib/libzolt.so, PREFIX/include/zolt and the plug-ins; DESTDIR
# stages the tree elsewhere, as packagers do.
install: deliverables
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)
