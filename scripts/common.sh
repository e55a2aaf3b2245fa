# Shared by the scripts in this folder: the packages the project needs, installing the
# missing ones, building, and the classic SDL runtime the tests also run on.
# Source it; it expects `set -euo pipefail` in the caller.

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# Says, in one short line, what the script does next.
step() {
    echo "==> $*" >&2
}

# A directory of the project as the user knows it: relative to the project's root.
shown_path() {
    echo "${1#"$project_root"/}/"
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

have_apt() {
    command -v apt-get >/dev/null 2>&1
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# Updates the package lists, once per run of a script.
update_package_lists() {
    [ -n "${package_lists_updated:-}" ] && return 0
    step "Updating the package lists (apt-get update)"
    apt_quietly update || fail "apt-get update failed"
    package_lists_updated=1
}

# Runs a command, showing its output only when it fails, without apt-get's progress lines.
quietly() {
    local log status=0
    log=$(mktemp)
    "$@" >"$log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || grep -v '^\(Reading\|Building\|Get:\|Hit:\|Ign:\)' "$log" >&2
    rm -f "$log"
    return "$status"
}

# Runs apt-get as root, showing its own output only when it fails. It waits for another
# package manager that holds the lock, rather than failing at once.
apt_quietly() {
    DEBIAN_FRONTEND=noninteractive quietly as_root apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"
}

# The version of a package that apt would install, or of the installed one; empty when
# this system knows no such package.
package_version() {
    local version
    version=$(apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ { print $2 }')
    if [ -z "$version" ] || [ "$version" = "(none)" ]; then
        version=$(dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true)
    fi
    echo "$version"
}

# SDL 1.2 comes as the compatibility runtime (1.2.50 and later, built on SDL2 or SDL3, and
# maintained) or as the classic 1.2.15. Releases name their packages differently: Debian 12
# has both, as libsdl1.2-compat-dev and libsdl1.2-dev; later releases have only the
# compatibility runtime, under the name libsdl1.2-dev. So the choice goes by version.
is_classic_version() {
    [ -n "$1" ] && dpkg --compare-versions "$1" lt 1.2.50
}

# TRIANGLE_SDL picks the runtime to build against: compat (the default) or classic.
# Sets sdl_dev_package, or fails where the archive has no such runtime.
choose_sdl_package() {
    local dev_version
    dev_version=$(package_version libsdl1.2-dev)
    if [ -z "$dev_version" ]; then
        update_package_lists
        dev_version=$(package_version libsdl1.2-dev)
    fi
    case "${TRIANGLE_SDL:-compat}" in
    compat)
        if is_classic_version "$dev_version"; then
            sdl_dev_package=libsdl1.2-compat-dev
        else
            sdl_dev_package=libsdl1.2-dev
        fi
        ;;
    classic)
        is_classic_version "$dev_version" ||
            fail "TRIANGLE_SDL=classic: this system has no classic SDL 1.2.15 runtime" \
                "(its libsdl1.2-dev is ${dev_version:-missing}, the compatibility runtime)"
        sdl_dev_package=libsdl1.2-dev
        ;;
    *)
        echo "TRIANGLE_SDL must be compat or classic, not '${TRIANGLE_SDL}'" >&2
        exit 2
        ;;
    esac
}

# What each use needs, as Debian packages and, for systems without apt-get, in words.
# run: building and running; picture: the private display and the screenshot tool;
# icons: scaling the window's picture into icons, and the Windows icon; test: the suite, the
# tools it checks (the icons' and the Windows resource's among them) and the static checks;
# wayland: the suite's headless Wayland compositor and the harness's client of it; web: the
# page's build; browser: the page's tests, in Chromium driven by node; windows: the build for
# Windows and its archives; wine: running that build in the suite, and reading its exe's
# resources; arm64: the build for arm64, running it under emulation, and its .deb.
group_packages() {
    case "$1" in
    run) echo cmake make g++ "$sdl_dev_package" libgl-dev libgl1-mesa-dri x11-utils wayland-utils ;;
    picture) echo xvfb libx11-dev libxtst-dev libpng-dev ;;
    icons) echo imagemagick icoutils ;;
    test)
        echo libgtest-dev binutils tmux clang-format clang-tidy cppcheck dpkg-dev lintian \
            valgrind mesa-utils python3 desktop-file-utils appstream g++-mingw-w64-x86-64 \
            "$(group_packages icons)"
        ;;
    wayland)
        echo sway grim libwayland-dev libwayland-bin libxkbcommon-dev nlohmann-json3-dev pkg-config
        ;;
    web) echo cmake make emscripten ;;
    # A nodejs from elsewhere (as nodesource's) brings its own npm, and Debian's npm package
    # would replace that nodejs with Debian's: it is installed only where no npm is.
    browser) echo chromium "$(command -v npm >/dev/null 2>&1 || echo npm)" ;;
    windows) echo cmake make g++-mingw-w64-x86-64 dpkg-dev zip ;;
    wine) echo wine wine64 unzip icoutils ;;
    arm64) echo cmake make g++-aarch64-linux-gnu qemu-user-static dpkg-dev lintian ;;
    esac
}
group_needs() {
    case "$1" in
    run) echo "CMake 3.19 or later, a C++17 compiler, the SDL 1.2 and OpenGL development files" \
        "and Mesa" ;;
    picture) echo "Xvfb and the Xlib, XTest and libpng development files" ;;
    icons) echo "ImageMagick and icoutils" ;;
    test) echo "GoogleTest, tmux, clang-format, clang-tidy, cppcheck, valgrind, glxinfo," \
        "Python 3, desktop-file-validate, appstreamcli, MinGW-w64's g++ and windres, and" \
        "$(group_needs icons)" ;;
    wayland) echo "sway, grim, wayland-scanner, nlohmann's JSON library and the" \
        "wayland-client and xkbcommon development files" ;;
    web) echo "CMake and emscripten" ;;
    browser) echo "Chromium, node and npm" ;;
    windows) echo "CMake, make, MinGW-w64's g++ for x86_64, dpkg-source and zip" ;;
    wine) echo "64-bit Wine, unzip and icoutils" ;;
    arm64) echo "CMake, make, the C++ cross compiler for aarch64, QEMU's user emulation" \
        "(qemu-aarch64-static), dpkg-shlibdeps and lintian" ;;
    esac
}

# Installs what the named groups need and is missing. Without apt-get it installs nothing
# and says what the groups need, in case the build does not find it.
install_groups() {
    local group packages=() needs=()
    if ! have_apt; then
        for group in "$@"; do
            needs+=("$(group_needs "$group")")
        done
        echo "$(basename "$0"): no apt-get here, so nothing is installed; this needs" \
            "$(IFS=';'; echo "${needs[*]}" | sed 's/;/; /g')" >&2
        return 0
    fi
    [ -n "${sdl_dev_package:-}" ] || choose_sdl_package
    for group in "$@"; do
        # shellcheck disable=SC2207
        packages+=($(group_packages "$group"))
    done
    install_packages "${packages[@]}"
}

# Installs whichever of the named packages are missing, removing the other SDL runtime's
# packages when the chosen one's development package is among them.
install_packages() {
    local missing=() package
    for package in "$@"; do
        installed "$package" || missing+=("$package")
    done
    [ "${#missing[@]}" -eq 0 ] && return 0
    if [ -n "${sdl_dev_package:-}" ] && [[ " ${missing[*]} " == *" $sdl_dev_package "* ]]; then
        # shellcheck disable=SC2207
        missing+=($(other_runtime_packages))
    fi
    step "Installing ${missing[*]} (apt-get install)"
    if ! apt_quietly install "${missing[@]}" 2>/dev/null; then
        update_package_lists
        apt_quietly install "${missing[@]}" || fail "cannot install ${missing[*]}"
    fi
}

# The installed packages of the other SDL 1.2 runtime, marked for removal, since the two
# runtimes' packages conflict. Nothing that the chosen package needs is among them.
other_runtime_packages() {
    local package needed want_classic=false
    [ "${TRIANGLE_SDL:-compat}" = classic ] && want_classic=true
    needed=" $(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
        --no-breaks --no-replaces --no-enhances "$sdl_dev_package" 2>/dev/null |
        grep -v '^ ' | tr '\n' ' ') "
    for package in libsdl1.2-dev libsdl1.2debian libsdl1.2-compat-dev libsdl1.2-compat-shim \
        libsdl1.2-compat; do
        installed "$package" || continue
        [[ "$needed" == *" $package "* ]] && continue
        if is_classic_version "$(dpkg-query -W -f='${Version}' "$package")"; then
            [ "$want_classic" = true ] || echo "$package-"
        else
            [ "$want_classic" = false ] || echo "$package-"
        fi
    done
}

# Configures and builds one CMake preset, showing CMake's own progress; extra arguments go to
# the configure step. Both steps are incremental, so only what changed is rebuilt. The web
# preset is configured through emcmake, which names emscripten's own CMake toolchain wherever
# it is installed.
build_preset() {
    local preset=$1 directory=$2 hint="" configure=(cmake)
    shift 2
    have_apt || hint=" (is everything named above installed?)"
    [ "$preset" = web ] && configure=(emcmake cmake)
    step "Configuring $(shown_path "$directory") (${configure[*]} --preset $preset)"
    "${configure[@]}" --preset "$preset" "$@" || fail "cannot configure the $preset build$hint"
    step "Building $(shown_path "$directory") (cmake --build)"
    cmake --build "$directory" --parallel "$(nproc)" || fail "the $preset build failed"
}

# Runs ctest in a build tree, with extra arguments, and then sums the run up: each label's
# count of tests run and skipped, and the skipped tests with their reasons (scripts/test-summary
# reads them from the JUnit file that ctest writes). Fails when a test failed, and, with
# --require LABEL,... first, when one of those labels ran no test or only skipped ones.
run_ctest() {
    local build summary=() status=0
    if [ "$1" = --require ]; then
        summary=(--require "$2")
        shift 2
    fi
    build=$1
    shift
    rm -f "$build/test-results.xml"
    (cd "$build" && ctest --output-on-failure --parallel "$(nproc)" \
        --output-junit "$build/test-results.xml" "$@") || status=$?
    "$project_root/scripts/test-summary" "${summary[@]}" "$build" || status=1
    return "$status"
}

# Builds the program, with the screenshot tool when `tools` is given, and leaves the suite
# as the build tree has it: a tree first set up here has none.
build_program() {
    local options=()
    cd "$project_root"
    [ -f "$project_root/build/CMakeCache.txt" ] || options+=(-DBUILD_TESTING=OFF)
    [ "${1:-}" = tools ] && options+=(-DTRIANGLE_TOOLS=ON)
    build_preset default "$project_root/build" "${options[@]}"
}

# Where the user's desktop can show the window: "x11" when the X display that DISPLAY names
# answers, else "wayland" when the compositor that WAYLAND_DISPLAY names does, else nothing.
# Without xdpyinfo or wayland-info to ask, a display that is named is taken to answer. The
# classic SDL 1.2.15 runtime has no Wayland driver: with TRIANGLE_SDL=classic, a compositor
# alone is not enough, and this says so.
desktop_display() {
    if [ -n "${DISPLAY:-}" ] &&
        { ! command -v xdpyinfo >/dev/null || xdpyinfo >/dev/null 2>&1; }; then
        echo x11
    elif [ -n "${WAYLAND_DISPLAY:-}" ] &&
        { ! command -v wayland-info >/dev/null || wayland-info >/dev/null 2>&1; }; then
        if [ "${TRIANGLE_SDL:-compat}" = classic ]; then
            echo "$(basename "$0"): the classic SDL 1.2.15 runtime has no Wayland driver," \
                "so it cannot show the window on the Wayland display $WAYLAND_DISPLAY" >&2
        else
            echo wayland
        fi
    fi
}

# Why the classic SDL 1.2.15 runtime cannot be had here, or nothing when it can.
classic_runtime_missing() {
    local version
    have_apt || {
        echo "this system has no apt-get to fetch it with"
        return 0
    }
    version=$(package_version libsdl1.2debian)
    is_classic_version "$version" ||
        echo "this system's libsdl1.2debian is ${version:-missing}, built from the compatibility runtime"
}

# Unpacks the classic SDL 1.2.15 runtime into the build tree, beside the installed one, and
# installs the libraries it needs. Prints the directory that holds its libSDL-1.2.so.0.
classic_runtime_dir() {
    local target="$project_root/build/sdl-classic" deb dependencies
    if [ ! -e "$target/unpacked" ]; then
        step "Unpacking the classic SDL 1.2.15 runtime into $(shown_path "$target")"
        rm -rf "$target"
        mkdir -p "$target/download"
        if ! download_packages "$target/download" "" libsdl1.2debian 2>/dev/null; then
            update_package_lists
            download_packages "$target/download" "" libsdl1.2debian ||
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

# Why the suite cannot run on Wayland here, or nothing when it can.
wayland_missing() {
    local version
    have_apt || {
        echo "this system has no apt-get to install sway with"
        return 0
    }
    version=$(package_version sway)
    [ -n "$version" ] || echo "this system offers no sway package"
}

# The two protocol files the harness's Wayland client is generated from, which Debian's
# wayland-protocols does not ship: the virtual pointer comes inside
# librust-wayland-protocols-wlr-dev, the virtual keyboard inside
# librust-wayland-protocols-misc-dev. They are unpacked into the build tree, never installed.
# Debian 12 has neither package, so there they come from Debian 13's, through a package list
# of their own that leaves the system's apt setup alone: the files describe protocols, and
# are the same on every release. Prints the directory that holds them.
wayland_protocols_dir() {
    local target="$project_root/build/wayland-protocols" work deb xml found suite=""
    local files=(wlr-virtual-pointer-unstable-v1.xml virtual-keyboard-unstable-v1.xml)
    local packages=(librust-wayland-protocols-wlr-dev librust-wayland-protocols-misc-dev)
    if [ ! -f "$target/${files[0]}" ] || [ ! -f "$target/${files[1]}" ]; then
        step "Unpacking the Wayland protocol files into $(shown_path "$target")"
        mkdir -p "$target"
        work=$(mktemp -d)
        # Where the system's package lists lack them (Debian 12's do), Debian 13's are read.
        apt-cache show "${packages[@]}" >/dev/null 2>&1 || suite=trixie
        download_packages "$work" "$suite" "${packages[@]}" ||
            fail "cannot download ${packages[*]}${suite:+ from $suite}"
        for deb in "$work"/*.deb; do
            dpkg-deb -x "$deb" "$work/unpacked"
        done
        for xml in "${files[@]}"; do
            found=$(find "$work/unpacked" -name "$xml" -print -quit)
            [ -n "$found" ] || fail "no $xml in ${packages[*]}"
            cp "$found" "$target/$xml"
        done
        rm -rf "$work"
    fi
    echo "$target"
}

# apt-get download into a directory: from the system's sources when the suite is empty, else
# from that suite of the Debian archive alone (see apt_with_own_list).
download_packages() {
    local dir=$1 suite=$2
    shift 2
    if [ -n "$suite" ]; then
        apt_with_own_list "$dir" deb "$suite" download -q "$@"
        return
    fi
    (cd "$dir" && apt-get download -q "$@" >"$dir/apt.log" 2>&1) || {
        cat "$dir/apt.log" >&2
        return 1
    }
}

# apt-get in a directory, through a package list of its own there that holds one suite of the
# Debian archive (TRIANGLE_MIRROR, or deb.debian.org) as TYPE deb or deb-src, read afresh: the
# system's apt setup is left alone. Its output goes to DIR/apt.log, and to stderr on failure.
# With --arch ARCH first, the list holds that architecture alone, and apt-get works on an empty
# package database of its own, so that it resolves every dependency from nothing.
apt_with_own_list() {
    local dir type suite apt options arch="" arch_options=() arch_field=""
    if [ "$1" = --arch ]; then
        arch=$2 arch_field=" arch=$2"
        shift 2
    fi
    dir=$1 type=$2 suite=$3
    shift 3
    apt="$dir/apt"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts"
    if [ -n "$arch" ]; then
        : >"$apt/status"
        arch_options=(-o "APT::Architecture=$arch" -o "APT::Architectures=$arch"
            -o "Dir::State::status=$apt/status")
    fi
    echo "$type [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg$arch_field]" \
        "${TRIANGLE_MIRROR:-http://deb.debian.org/debian} $suite main" >"$apt/sources.list"
    options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
        -o "Dir::Etc::Preferences=$apt/none" -o "Dir::Etc::PreferencesParts=$apt/parts"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
        -o "Acquire::Languages=none" "${arch_options[@]}")
    { apt-get "${options[@]}" update -q && (cd "$dir" && apt-get "${options[@]}" "$@"); } \
        >"$dir/apt.log" 2>&1 || {
        cat "$dir/apt.log" >&2
        return 1
    }
}

# Builds the page with the web preset and prints where it is: one HTML file.
build_page() {
    local version
    cd "$project_root"
    build_preset web "$project_root/build-web" >&2
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$project_root/build-web/CMakeCache.txt")
    echo "$project_root/build-web/triangle-$version-web.html"
}

# The web tests' driver's npm packages, installed with npm ci from tests/web's package.json
# and package-lock.json into the build tree, anew when those change. Prints their
# node_modules folder.
web_driver_modules() {
    local target="$project_root/build/web-driver" file
    for file in package.json package-lock.json; do
        if ! cmp -s "$project_root/tests/web/$file" "$target/$file"; then
            rm -rf "$target"
        fi
    done
    if [ ! -d "$target/node_modules" ]; then
        step "Installing the web tests' npm packages into $(shown_path "$target") (npm ci)"
        mkdir -p "$target"
        cp "$project_root/tests/web/package.json" "$project_root/tests/web/package-lock.json" "$target/"
        (cd "$target" && npm ci --ignore-scripts --no-audit --no-fund >npm.log 2>&1) || {
            cat "$target/npm.log" >&2
            rm -rf "$target"
            fail "npm ci of the web driver's packages failed"
        }
    fi
    echo "$target/node_modules"
}
