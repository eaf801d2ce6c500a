# The two commands of the README (`make run`, `make test`) and friends; the
# work is done by the scripts in scripts/.
.PHONY: run test build setup bench install clean demo

run: build
	scripts/run.sh

test: build
	scripts/test.sh

build: setup
	scripts/build.sh

setup:
	scripts/setup.sh

bench: build
	ninja -C out studio_bench
	out/studio_bench
	tests/rig/run.sh node bench/bridge.bench.mjs
	tests/rig/run.sh node bench/bridge-memory.bench.mjs
	node bench/sync-read.bench.mjs
	node bench/sync-engine.bench.mjs
	tests/rig/run.sh node bench/sync-live.bench.mjs
	ninja -C out review-host
	node bench/review.bench.mjs
	tests/rig/run.sh node bench/history.bench.mjs
	tests/rig/run.sh node bench/terminal.bench.mjs
	node bench/claude-stream.bench.mjs
	tests/rig/run.sh node bench/claude-live.bench.mjs
	tests/rig/run.sh node bench/iterate-view.bench.mjs
	tests/rig/run.sh node bench/build.bench.mjs
	tests/rig/run.sh node bench/deploy-scan.bench.mjs
	tests/rig/run.sh node bench/update.bench.mjs

demo: setup
	scripts/build.sh tarnwick-studio-test
	scripts/demo.sh

install: build
	scripts/install.sh

clean:
	rm -rf out build build-test .svelte-kit
