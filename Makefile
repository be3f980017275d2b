# Entry points: `make demo`, `make test`, `make install`, `make examples`.
# They install missing Debian packages first (tools/install-deps.sh).

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
DEMO_OUT   ?= $(BUILD)/demo.wav
PREFIX     ?= /usr/local

# ccache (when present) shares objects between checkouts of the same tree.
export CCACHE_BASEDIR  := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps configure build brevio asan tsan test test-release test-asan test-tsan demo examples bench fuzz install uninstall clean

all: build

deps:
	@sh tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBREVIO_WERROR=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The program alone (no test programs): all the demo needs.
brevio: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brevio

asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
	    -DBREVIO_SANITIZE=ON -DBREVIO_WERROR=ON -DBREVIO_PYTHON=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# ThreadSanitizer: the library and its two-engine test alone.
tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
	    -DBREVIO_TSAN=ON -DBREVIO_WERROR=ON -DBREVIO_PYTHON=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target test_engines_tsan

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --output-on-failure -j $(JOBS)

test-tsan: tsan
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS)

test: test-release test-asan test-tsan

demo: brevio
	@sh examples/demo.sh $(BUILD)/brevio $(DEMO_OUT)

# The gallery's made files, made again from their sources: the MIDI files
# (csvmidi, abc2midi) and the stream file (make_stream).
examples: build
	cd examples && csvmidi 09-midi.csv 09-midi.mid
	cd examples && abc2midi 10-gm.abc -o 10-gm.mid >/dev/null
	$(BUILD)/make_stream examples/11-stream.saol examples/11-stream.sasl examples/11-stream.mp4

bench: build
	@sh tools/install-deps.sh csound fluid-soundfont-gm || echo "csound or fluid-soundfont-gm could not be installed: no Csound figure or GM memory figure"
	@sh bench/run.sh $(BUILD)/brevio $(BENCH_SECTIONS)

# libFuzzer runs of every harness (clang; FUZZ_SECONDS per harness, default 60).
fuzz:
	@sh tools/install-deps.sh clang libclang-rt-14-dev
	@FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_JOBS=$(JOBS) sh tools/fuzz.sh

# brevio, its manual page and the examples under $(PREFIX); uninstall
# removes what the last install from this build tree put there.
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	@cmake --build $(BUILD) --target uninstall

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)
