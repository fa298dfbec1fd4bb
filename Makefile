# The two everyday commands: `make demo` and `make test`.
BUILD ?= build

.PHONY: all build demo test

all: build

build:
	tool/setup-deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD)

demo: build
	$(BUILD)/zolt examples/tour.zt

test: build
	ZOLT_BUILD_DIR=$(BUILD) tool/run-tests
