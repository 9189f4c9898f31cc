# The two set-up commands of the README: `make demo` and `make test`.
# Each installs what it needs first (idempotent, quick when done).
.PHONY: demo test bench build fuzz dist

demo:
	@bash scripts/demo.sh

test:
	@bash scripts/test.sh

bench:
	@bash scripts/bench.sh

fuzz:
	@bash scripts/fuzz.sh

build:
	@bash scripts/build.sh

# The Windows package: build/dist/telmarin-<version>.zip with both bitnesses.
dist:
	@bash scripts/dist.sh
