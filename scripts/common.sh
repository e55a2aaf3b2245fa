# Shared by the scripts in this folder: the packages the project needs, installing the
# missing ones, building, and the classic SDL runtime the tests also run on.
# Source it; it expects `set -euo pipefail` in the caller.

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# TRIANGLE_SDL picks the SDL 1.2 development package: compat (built on SDL2, the default)
# or classic (1.2.15). The two conflict, so only one is installed at a time.
# Installing one removes the other's packages that conflict with it.
case "${TRIANGLE_SDL:-compat}" in
compat)
    sdl_dev_package=libsdl1.2-compat-dev
    sdl_conflicts=(libsdl1.2-dev libsdl1.2debian)
    ;;
classic)
    sdl_dev_package=libsdl1.2-dev
    sdl_conflicts=(libsdl1.2-compat-dev libsdl1.2-compat-shim)
    ;;
*)
    echo "TRIANGLE_SDL must be compat or classic, not '${TRIANGLE_SDL}'" >&2
    exit 2
    ;;
esac

# What building and running need, and what the tests, the tools and the checks add.
run_packages=(cmake make g++ "$sdl_dev_package" libgl-dev libgl1-mesa-dri x11-utils)
test_packages=(xvfb libx11-dev libxtst-dev libpng-dev libgtest-dev binutils tmux
    clang-format clang-tidy cppcheck dpkg-dev lintian valgrind mesa-utils)

fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# Installs whichever of the named packages are missing, removing the other SDL runtime's
# conflicting packages when this one's are among them.
install_packages() {
    local missing=() package
    for package in "$@"; do
        installed "$package" || missing+=("$package")
    done
    [ "${#missing[@]}" -eq 0 ] && return 0
    echo "Installing ${missing[*]}" >&2
    if [[ " ${missing[*]} " == *" $sdl_dev_package "* ]]; then
        for package in "${sdl_conflicts[@]}"; do
            installed "$package" && missing+=("$package-")
        done
    fi
    export DEBIAN_FRONTEND=noninteractive
    if ! as_root apt-get install -y -q "${missing[@]}" >/dev/null; then
        as_root apt-get update -q >/dev/null || fail "apt-get update failed"
        as_root apt-get install -y -q "${missing[@]}" >/dev/null ||
            fail "cannot install ${missing[*]}"
    fi
}

# Configures and builds one CMake preset; extra arguments go to the configure step. Both
# steps are incremental, so only what changed is rebuilt.
build_preset() {
    local preset=$1 directory=$2
    shift 2
    cmake --preset "$preset" "$@" >/dev/null || fail "cannot configure the $preset build"
    cmake --build "$directory" --parallel "$(nproc)" >/dev/null ||
        fail "the $preset build failed (run: cmake --build $directory)"
}

# Builds the program alone, unless the build tree has been set up with the tests already.
build_program() {
    local options=()
    install_packages "${run_packages[@]}"
    cd "$project_root"
    [ -f "$project_root/build/CMakeCache.txt" ] || options+=(-DBUILD_TESTING=OFF)
    build_preset default "$project_root/build" "${options[@]}"
}

# Unpacks the classic SDL 1.2.15 runtime into the build tree, beside the installed one, and
# installs the libraries it needs. Prints the directory that holds its libSDL-1.2.so.0.
classic_runtime_dir() {
    local target="$project_root/build/sdl-classic" deb dependencies
    if [ ! -e "$target/unpacked" ]; then
        rm -rf "$target"
        mkdir -p "$target/download"
        if ! (cd "$target/download" && apt-get download -q libsdl1.2debian >/dev/null 2>&1); then
            as_root apt-get update -q >/dev/null || fail "apt-get update failed"
            (cd "$target/download" && apt-get download -q libsdl1.2debian >/dev/null 2>&1) ||
                fail "cannot download libsdl1.2debian"
        fi
        deb=$(ls "$target"/download/libsdl1.2debian_*.deb)
        dpkg-deb -x "$deb" "$target/root"
        # "libcaca0 (>= 0.99), libx11-6" -> libcaca0 libx11-6; the first of alternatives.
        dependencies=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' |
            sed -e 's/|.*//' -e 's/(.*)//' -e 's/:any//' -e 's/ //g')
        # shellcheck disable=SC2086
        install_packages $dependencies >&2
        touch "$target/unpacked"
    fi
    dirname "$(find "$target/root" -name 'libSDL-1.2.so.0' | head -n 1)"
}
