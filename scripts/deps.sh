# Sourced by demo.sh and test.sh: makes sure the Debian packages the build needs are present.
# As root it installs what is missing; otherwise it names the packages and stops (required) or
# says which checks will be skipped (optional).

zr_missing_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    echo "${missing[@]:-}"
}

# zr_install_step "what" LOG COMMAND...: runs COMMAND with its output appended to LOG, in one
# line "what ... done" (or "failed", followed by the end of the log).
zr_install_step() {
    local what=$1 log=$2
    shift 2
    printf '%s ... ' "$what"
    echo "== $what" >>"$log"
    if "$@" >>"$log" 2>&1; then
        echo "done"
        return 0
    fi
    echo "failed; the end of $log:"
    tail -n 15 "$log" | sed 's/^/    /'
    return 1
}

# zr_ensure_packages "required packages" "optional packages"
zr_ensure_packages() {
    local required optional
    required=$(zr_missing_packages $1)
    optional=$(zr_missing_packages $2)
    if [ -z "$required$optional" ]; then return 0; fi
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        export DEBIAN_FRONTEND=noninteractive
        mkdir -p build
        local log
        log="$(pwd)/build/install.log"
        echo "Installing Debian packages (the package manager's output goes to $log)"
        zr_install_step "updating the package lists" "$log" apt-get update || exit 1
        if [ -n "$required" ]; then
            zr_install_step "installing $required" "$log" \
                apt-get install -y -o DPkg::Lock::Timeout=300 --no-install-recommends $required || exit 1
        fi
        # Optional packages are installed one by one, so that one unavailable package does not
        # keep the others out.
        for pkg in $optional; do
            zr_install_step "installing $pkg" "$log" \
                apt-get install -y -o DPkg::Lock::Timeout=300 --no-install-recommends "$pkg" ||
                echo "note: could not install $pkg; the checks that need it are skipped"
        done
        return 0
    fi
    if [ -n "$required" ]; then
        echo "Missing Debian packages: $required" >&2
        echo "Install them with: sudo apt-get install $required" >&2
        exit 1
    fi
    echo "note: without these Debian packages some checks are skipped: $optional"
}

ZR_REQUIRED_PACKAGES="cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libsndfile1-dev libsdl2-dev libcli11-dev"
ZR_TEST_PACKAGES="clang-format libbenchmark-dev libopenmpt-dev libxmp-dev sox valgrind clang libclang-rt-14-dev gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi qemu-system-arm gdb-multiarch emscripten chromium"
