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
	scripts/bench.sh

demo: setup
	scripts/build.sh tarnwick-studio-test
	scripts/demo.sh

install: build
	scripts/install.sh

clean:
	rm -rf out build build-test .svelte-kit
