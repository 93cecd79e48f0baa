# Sourced by every script that configures the plain optimised build
# (build/ by default): scripts/test --quick, demo, screenshots, package and
# bench. One set of flags for all of them, so that none recompiles what
# another built. Line tables (-g1) are enough for backtraces; full debug
# information costs a third of every compile.

# configure_plain <build folder> [cmake options...]
configure_plain() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "$@"
}
