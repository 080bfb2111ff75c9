# Sourced by ./run and ./test: installs the Debian packages the build needs.
# Each package is checked on its own; apt-get runs only when one is missing,
# with one 'apt-get update' before the install; both wait for a dpkg lock
# another install holds rather than fail at once.

FW_PACKAGES=(
  cmake g++ make pkg-config           # host build
  libgtest-dev libgmock-dev           # unit tests
  nlohmann-json3-dev                  # tests: fwsim's JSON outputs parsed
  gcc-arm-none-eabi                   # cross compiler for the image
  libstdc++-arm-none-eabi-newlib      # freestanding C++ headers for the image
  libnewlib-arm-none-eabi             # C library of the peer build in bench/
  libunicorn-dev libelf-dev libcli11-dev  # simulator
  libcapstone-dev                     # simulator: instruction decoding for the cycle table
  nlohmann-json3-dev                  # simulator: the machine-readable report (fwsim --report-json)
  sigrok-cli                          # tests: decodes the UART from the simulator's waveform
  picocom                             # tests: a terminal program on the simulator's pty
  libbenchmark-dev                    # host benchmarks
  clang libclang-rt-14-dev            # fuzzers
  gdb-multiarch                       # the simulator's GDB server tests
  clangd                              # tests: the IDE's compile database as clangd reads it
  openocd                             # the flash target: a board through its debug probe
  qemu-system-arm                     # the core probes' second opinion (tests/sim/core_probe_test.cpp)
)

# Packages of scripts/pictures only (not of ./test): a headless browser
# that renders the README's pictures.
FW_PICTURE_PACKAGES=(
  chromium
)

fw_install_deps() { fw_install_packages build "${FW_PACKAGES[@]}"; }

# fw_install_packages WHAT PACKAGE...: installs those of the packages that are missing.
fw_install_packages() {
  local what="$1" missing=() p
  shift
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "deps: all $# $what packages are installed" >&2
    return 0
  fi
  echo "deps: missing Debian packages: ${missing[*]}" >&2
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "deps: cannot install them: not root and no sudo. Install them with apt-get and run again." >&2
      return 1
    fi
  fi
  echo "deps: running apt-get update" >&2
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq || { echo "deps: apt-get update failed" >&2; return 1; }
  echo "deps: installing ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >&2 \
    || { echo "deps: apt-get install failed for: ${missing[*]}" >&2; return 1; }
  echo "deps: installed ${missing[*]}" >&2
}

# Build in parallel on every core unless the caller chose otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
