# One command for each habit. `make run` installs, builds and starts the application; `make test`
# installs, configures, builds and runs every test.
JOBS ?= $(shell nproc)

.PHONY: deps configure build test test-fuzz test-tsan test-release run format clean

deps:
	scripts/install-deps

configure: deps
	cmake --preset dev

build: configure
	cmake --build --preset dev -j $(JOBS)

# The fuzz targets run by themselves: each takes a core whole for its 20 s, which would starve the
# gui tests beside it on a small machine.
test: build test-tsan test-release
	ctest --preset dev -j $(JOBS) -LE '^fuzz$$'
	ctest --preset fuzz -j $(JOBS)

# The dev build is clang's, instrumented for libFuzzer: its fuzz targets run briefly as ctest
# cases labelled fuzz.
test-fuzz: build
	ctest --preset fuzz -j $(JOBS)

# ThreadSanitizer over the test programs of the core, the vault runtime, the desktop shell and
# the application, whose threads share state; only those programs are built.
test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target tsan_tests
	ctest --preset tsan -j $(JOBS) -L '^(core|runtime|shell|app)$$'

# The optimized program, its soak test and the benchmarks, and the soak on it: WebKit's own
# allocator, which only this build keeps, is the one that catches a bad free soonest.
test-release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	ctest --preset release

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# The application on this desktop (X11, the Secret Service, polkit), from the release build.
run: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target tarnwick
	build/release/bin/tarnwick

clean:
	rm -rf build
