# Shared by the scripts in this folder: the packages the project needs, installing the
# missing ones, building, and the classic SDL runtime the tests also run on.
# Source it; it expects `set -euo pipefail` in the caller.

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Every tree that the scripts make in the project, each a folder at its root: scripts/clean
# removes them all, and a script names its tree through project_tree, which takes no other.
# The tools label fails when a script or preset names a tree at the root that is not here.
# build: the program, the suite, the classic SDL runtime, the Wayland protocol files and the
# web tests' npm packages; build-asan: the sanitized program; build-web: the page and its
# closure compiler; build-windows: SDL for Windows, the archives, the Windows suite and its
# Wine prefix; build-arm64: the arm64 sysroot, build, .deb and suite; build-distro: the
# distributions' builds.
project_trees=(build build-asan build-web build-windows build-arm64 build-distro)

# The minimal Debian roots that scripts/test-on makes and keeps for the next run.
debian_roots=${TRIANGLE_ROOTS:-/var/cache/triangle-roots}

fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# Says, in one short line, what the script does next.
step() {
    echo "==> $*" >&2
}

# Temporary files and folders, each with the shell that made it: that shell removes its own
# when it ends, however it ends (a `fail` among them).
temporaries=()
remove_temporaries() {
    local entry
    for entry in "${temporaries[@]}"; do
        if [ "${entry%%:*}" = "$BASHPID" ]; then
            rm -rf "${entry#*:}"
        fi
    done
}
# Removes PATH when this shell ends, however it ends.
remove_when_done() {
    temporaries+=("$BASHPID:$1")
    trap remove_temporaries EXIT
}
# Makes a temporary file (or, with -d, folder) and sets the variable NAME to its path.
make_temporary() {
    local name=$1 path
    shift
    path=$(mktemp "$@") || fail "cannot make a temporary file"
    remove_when_done "$path"
    printf -v "$name" '%s' "$path"
}

# Runs a command and, while it runs, says every 5 s on stderr that WHAT is still going on, so
# that no step is silent for long. With --log FILE, the command's output is added to FILE.
# The ticking ends with the command, or with this shell.
with_progress() {
    local what=$1 owner=$BASHPID ticker status=0 log=/dev/stdout
    shift
    if [ "$1" = --log ]; then
        log=$2
        shift 2
    fi
    (
        seconds=0
        while sleep 5 2>/dev/null && kill -0 "$owner" 2>/dev/null; do
            seconds=$((seconds + 5))
            echo "    ... still $what (${seconds} s)" >&2
        done
    ) </dev/null >/dev/null &
    ticker=$!
    if [ "$log" = /dev/stdout ]; then
        "$@" || status=$?
    else
        "$@" >>"$log" 2>&1 || status=$?
    fi
    kill "$ticker" 2>/dev/null || true
    wait "$ticker" 2>/dev/null || true
    return "$status"
}

# Passes its input on, line by line, and says on stderr that WHAT is still going on whenever
# 5 s pass without a whole line, so that a long step inside a command that prints its own
# progress (a long test under ctest) is never silent for long either.
tick_when_quiet() {
    local what=$1 line pending="" quiet=0 status
    while true; do
        status=0
        IFS= read -r -t 5 line || status=$?
        if [ "$status" -eq 0 ]; then
            printf '%s%s\n' "$pending" "$line"
            pending="" quiet=0
        elif [ "$status" -gt 128 ]; then
            # A part of a line may have come before the time ran out.
            pending+=$line
            quiet=$((quiet + 5))
            echo "    ... still $what (${quiet} s since its last line)" >&2
        else
            [ -z "$pending$line" ] || printf '%s%s' "$pending" "$line"
            return 0
        fi
    done
}

# A directory of the project as the user knows it: relative to the project's root.
shown_path() {
    echo "${1#"$project_root"/}/"
}

# The path of the tree NAME, one of project_trees; fails on any other name.
project_tree() {
    [[ " ${project_trees[*]} " == *" $1 "* ]] ||
        fail "$1 is not among the trees that scripts/clean removes (project_trees in scripts/common.sh)"
    echo "$project_root/$1"
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Removes the folder DIR and all it holds, through sudo when not root, unless something is
# mounted under it: then it fails, removing nothing. scripts/test-on mounts only inside a
# mount namespace of its own, whose mounts end with it, but a root is only removed after
# checking.
remove_unmounted() {
    if awk -v dir="$1/" 'index($2 "/", dir) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
        fail "$1 still has something mounted under it; not removing it"
    fi
    as_root rm -rf --one-file-system "$1"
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

# Runs a command, saying that WHAT goes on while it runs, and showing its output only when it
# fails (unless show_failure=false), without apt-get's progress lines.
quietly() {
    local what=$1 log status=0
    shift
    make_temporary log
    with_progress "$what" --log "$log" "$@" || status=$?
    [ "$status" -eq 0 ] || [ "${show_failure:-true}" = false ] || grep -v '^\(Reading\|Building\|Get:\|Hit:\|Ign:\)' "$log" >&2
    rm -f "$log"
    return "$status"
}

# Runs apt-get as root, showing its own output only when it fails. It waits for another
# package manager that holds the lock, rather than failing at once.
apt_quietly() {
    DEBIAN_FRONTEND=noninteractive quietly "apt-get $1" \
        as_root apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"
}

# What installing the named packages takes, as apt-get works it out without installing
# anything: "12 packages, 30 MB to download, 120 MB on disk". When apt-get cannot install
# them, its first error instead, and a failure.
install_cost() {
    local log said
    make_temporary log
    LC_ALL=C with_progress "apt-get working out what to install" --log "$log" as_root apt-get \
        install --assume-no -o DPkg::Lock::Timeout=600 "$@" || true
    said=$(cat "$log")
    rm -f "$log"
    if ! grep -q ' newly installed' <<<"$said"; then
        grep -m 1 '^E:' <<<"$said" || echo "apt-get says: $(tail -n 1 <<<"$said")"
        return 1
    fi
    awk '
        / newly installed/ { count = $3 }
        /^Need to get/ { sub(/^Need to get /, ""); sub(/ of archives\.$/, ""); sub(/\/.*/, ""); get = $0 }
        /^After this operation/ {
            sub(/^After this operation, /, ""); sub(/ of additional disk space will be used\.$/, " on disk")
            sub(/ disk space will be freed\.$/, " freed on disk"); disk = $0
        }
        END { printf "%s packages, %s to download, %s\n", count, (get == "" ? "nothing" : get), (disk == "" ? "nothing more on disk" : disk) }
    ' <<<"$said"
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
# run: building and running; picture: the private display (its keyboard layouts set with
# setxkbmap) and the screenshot tool;
# icons: scaling the window's picture into icons, and the Windows icon; test: the suite, the
# tools it checks (the icons' among them) and the static checks (MinGW-w64, which one tools test
# uses where it is installed, is the windows group's);
# wayland: the suite's headless Wayland compositor and the harness's client of it; web: the
# page's build, with npm for its closure compiler; browser: the page's tests, in Chromium and
# Firefox driven by node; windows: the build for Windows and its archives; wine: running that
# build in the suite, and reading its exe's resources; arm64: the build for arm64, running it
# under emulation, and its .deb.
group_packages() {
    case "$1" in
    # libegl1: SDL2, under the compatibility runtime, loads EGL for its offscreen and Wayland
    # drivers; without it a run with no display fails to open the window instead.
    run) echo cmake make g++ "$sdl_dev_package" libgl-dev libgl1-mesa-dri libegl1 x11-utils wayland-utils ;;
    picture) echo xvfb x11-xkb-utils libx11-dev libxtst-dev libpng-dev ;;
    icons) echo imagemagick icoutils ;;
    test)
        echo libgtest-dev binutils git tmux clang-format clang-tidy cppcheck dpkg-dev lintian \
            valgrind mesa-utils python3 desktop-file-utils appstream "$(group_packages icons)"
        ;;
    wayland)
        echo sway grim libwayland-dev libwayland-bin libxkbcommon-dev nlohmann-json3-dev pkg-config
        ;;
    # A nodejs from elsewhere (as nodesource's) brings its own npm, and Debian's npm package
    # would replace that nodejs with Debian's: it is installed only where no npm is.
    web) echo cmake make emscripten "$(command -v npm >/dev/null 2>&1 || echo npm)" ;;
    browser) echo chromium firefox-esr ;;
    windows) echo cmake make g++-mingw-w64-x86-64 dpkg-dev zip ;;
    wine) echo wine wine64 unzip icoutils ;;
    arm64) echo cmake make g++-aarch64-linux-gnu qemu-user-static dpkg-dev lintian ;;
    esac
}
group_needs() {
    case "$1" in
    run) echo "CMake 3.19 or later, a C++17 compiler, the SDL 1.2 and OpenGL development files" \
        "and Mesa" ;;
    picture) echo "Xvfb, setxkbmap, and the Xlib, XTest and libpng development files" ;;
    icons) echo "ImageMagick and icoutils" ;;
    test) echo "GoogleTest, git, tmux, clang-format, clang-tidy, cppcheck, valgrind, glxinfo," \
        "Python 3, desktop-file-validate, appstreamcli, and $(group_needs icons)" ;;
    wayland) echo "sway, grim, wayland-scanner, nlohmann's JSON library and the" \
        "wayland-client and xkbcommon development files" ;;
    web) echo "CMake, emscripten and npm" ;;
    browser) echo "Chromium, Firefox ESR and node" ;;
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
    local missing=() package cost
    for package in "$@"; do
        installed "$package" || missing+=("$package")
    done
    [ "${#missing[@]}" -eq 0 ] && return 0
    if [ -n "${sdl_dev_package:-}" ] && [[ " ${missing[*]} " == *" $sdl_dev_package "* ]]; then
        # shellcheck disable=SC2207
        missing+=($(other_runtime_packages))
    fi
    if ! cost=$(install_cost "${missing[@]}"); then
        update_package_lists
        cost=$(install_cost "${missing[@]}") || fail "cannot install ${missing[*]}: $cost"
    fi
    # What apt-get will do, said before it does it.
    step "Installing ${missing[*]}, with what they need: $cost (apt-get install)"
    # A first failure may be stale package lists: it is tried again after updating them.
    if ! show_failure=false apt_quietly install "${missing[@]}"; then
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

# A build tree moved or copied with its checkout keeps a CMake cache that names the folder it
# was made in, which CMake refuses to configure elsewhere: such a cache is removed, with what
# CMake generated beside it, so that the tree is configured and built anew where it is now.
forget_moved_cache() {
    local tree=$1 made_in
    made_in=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$tree/CMakeCache.txt" 2>/dev/null || true)
    [ -n "$made_in" ] || return 0
    if [ "$(realpath -m "$made_in")" != "$(realpath -m "$tree")" ]; then
        step "$(shown_path "$tree") was configured in $made_in: configuring it anew where it is"
        rm -rf "$tree/CMakeCache.txt" "$tree/CMakeFiles"
    fi
}

# Configures and builds one CMake preset in a directory (its own, or another tree), showing
# CMake's own progress; extra arguments go to the configure step. Both steps are incremental, so only what changed is rebuilt. The web
# preset is configured through emcmake, which names emscripten's own CMake toolchain wherever
# it is installed. BUILD_TARGETS, when set, names the only targets to build.
build_preset() {
    local preset=$1 directory=$2 hint="" configure=(cmake) targets=()
    shift 2
    have_apt || hint=" (is everything named above installed?)"
    [ "$preset" = web ] && configure=(emcmake cmake)
    # shellcheck disable=SC2206
    [ -n "${BUILD_TARGETS:-}" ] && targets=(--target ${BUILD_TARGETS})
    forget_moved_cache "$directory"
    step "Configuring $(shown_path "$directory") (${configure[*]} --preset $preset)"
    "${configure[@]}" --preset "$preset" -B "$directory" "$@" || fail "cannot configure the $preset build$hint"
    step "Building $(shown_path "$directory") (cmake --build${BUILD_TARGETS:+ --target $BUILD_TARGETS})"
    cmake --build "$directory" --parallel "$(nproc)" "${targets[@]}" ||
        fail "the $preset build failed"
}

# Runs ctest in a build tree, with extra arguments, and then sums the run up: each label's
# count of tests run and skipped, and the skipped tests with their reasons (scripts/test-summary
# reads them from the JUnit file that ctest writes). Fails when a test failed, and, with
# --require LABEL,... first, when one of those labels ran no test or only skipped ones.
run_ctest() {
    local build summary=() status=0 statuses
    if [ "$1" = --require ]; then
        summary=(--require "$2")
        shift 2
    fi
    build=$1
    shift
    rm -f "$build/test-results.xml"
    # ctest prints a line as each test starts and ends; a long test says it still runs.
    (cd "$build" && ctest --output-on-failure --parallel "$(nproc)" \
        --output-junit "$build/test-results.xml" "$@") | tick_when_quiet "running the tests" &&
        statuses=("${PIPESTATUS[@]}") || statuses=("${PIPESTATUS[@]}")
    status=${statuses[0]}
    "$project_root/scripts/test-summary" "${summary[@]}" "$build" || status=1
    return "$status"
}

# Builds the program alone, or with the screenshot tool when `tools` is given, and leaves the
# suite as the build tree has it: the default preset turns it on, but a tree first set up here
# has none.
build_program() {
    local options=() testing targets
    cd "$project_root"
    testing=$(sed -n 's/^BUILD_TESTING:BOOL=//p' "$project_root/build/CMakeCache.txt" 2>/dev/null || true)
    options+=("-DBUILD_TESTING=${testing:-OFF}")
    targets=triangle
    if [ "${1:-}" = tools ]; then
        options+=(-DTRIANGLE_TOOLS=ON)
        targets="triangle triangle-screenshot"
    fi
    # Only what the script runs, whatever else the tree holds.
    BUILD_TARGETS=$targets build_preset default "$project_root/build" "${options[@]}"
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
    local target="$project_root/build/sdl-classic" deb dependencies library
    if [ ! -e "$target/unpacked" ]; then
        step "Unpacking the classic SDL 1.2.15 runtime into $(shown_path "$target")"
        rm -rf "$target"
        mkdir -p "$target/download"
        if ! download_packages "$target/download" "" libsdl1.2debian; then
            update_package_lists
            download_packages "$target/download" "" libsdl1.2debian || {
                cat "$target/download/apt.log" >&2
                fail "cannot download libsdl1.2debian"
            }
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
    library=$(find "$target/root" -name 'libSDL-1.2.so.0' | head -n 1)
    [ -n "$library" ] || fail "the unpacked libsdl1.2debian in $(shown_path "$target/root") holds" \
        "no libSDL-1.2.so.0 (remove $(shown_path "$target") to unpack it anew)"
    dirname "$library"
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

# The configure options of the suite's headless Wayland compositor, in the array
# wayland_options: on, with the protocol files, where sway can be installed (the wayland group
# is installed then); else off, with the reason, which it says too.
suite_wayland_options() {
    local reason
    reason=$(wayland_missing)
    if [ -z "$reason" ]; then
        install_groups wayland
        wayland_options=(-DTRIANGLE_WAYLAND=ON
            "-DTRIANGLE_WAYLAND_PROTOCOLS_DIR=$(wayland_protocols_dir)")
    else
        wayland_options=(-DTRIANGLE_WAYLAND=OFF "-DTRIANGLE_WAYLAND_MISSING=$reason")
        echo "The wayland suite is skipped: $reason." >&2
    fi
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
        make_temporary work -d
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
# from that suite of the Debian archive alone (see apt_with_own_list). Says first what it
# downloads, how much, and from where.
download_packages() {
    local dir=$1 suite=$2 size
    shift 2
    if [ -n "$suite" ]; then
        apt_with_own_list "$dir" deb "$suite" download -q "$@"
        return
    fi
    # A failure here is the caller's to show (DIR/apt.log): stale package lists fail it.
    size=$(cd "$dir" && apt-get download --print-uris "$@" 2>"$dir/apt.log" | download_size) ||
        return 1
    step "Downloading $* ($size) from the Debian archive that this system's sources name" \
        "(apt-get download)"
    (cd "$dir" && with_progress "downloading $*" --log "$dir/apt.log" apt-get download -q "$@")
}

# The sum of the sizes that apt-get's --print-uris lines give ('URI' FILE SIZE HASH), in words;
# fails when there is no such line.
download_size() {
    awk '$1 ~ /^\047/ { bytes += $3; files++ }
        END {
            if (!files) exit 1
            if (bytes >= 1000000) printf "%.1f MB\n", bytes / 1000000
            else printf "%.0f kB\n", bytes / 1000
        }'
}

# A suite of the Debian archive as a user knows it.
suite_name() {
    case "$1" in
    bookworm) echo "Debian 12" ;;
    trixie) echo "Debian 13" ;;
    *) echo "Debian's $1" ;;
    esac
}

# apt-get in a directory, through a package list of its own there that holds one suite of the
# Debian archive (TRIANGLE_MIRROR, or deb.debian.org) as TYPE deb or deb-src, read afresh: the
# system's apt setup is left alone. Says what it downloads first: the suite's list of packages
# (Debian 13's binary one and Debian 12's source one were each about 10 MB on 2026-12-25), then
# the files that the command fetches, with their size. Its output goes to DIR/apt.log, and
# to stderr on failure. With --arch ARCH first, the list holds that architecture alone, and
# apt-get works on an empty package database of its own, so that it resolves every dependency
# from nothing.
apt_with_own_list() {
    local dir type suite apt options size list="package list" arch="" arch_options=()
    local arch_field="" what=() word
    if [ "$1" = --arch ]; then
        arch=$2 arch_field=" arch=$2"
        shift 2
    fi
    dir=$1 type=$2 suite=$3
    shift 3
    # What the command fetches: its words after the command that are no options.
    for word in "${@:2}"; do
        [[ $word == -* ]] || what+=("$word")
    done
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
    [ "$type" = deb-src ] && list="list of source packages"
    step "Reading the $list of the $(suite_name "$suite") archive${arch:+ for $arch}, about" \
        "10 MB, into a list of its own (apt-get update)"
    rm -f "$dir/apt.log"
    {
        with_progress "reading the $(suite_name "$suite") archive's $list" --log "$dir/apt.log" \
            apt-get "${options[@]}" update -q &&
            size=$(cd "$dir" && apt-get "${options[@]}" "$@" --print-uris 2>>"$dir/apt.log" |
                download_size)
    } || {
        cat "$dir/apt.log" >&2
        return 1
    }
    step "Downloading ${what[*]} ($size) from the $(suite_name "$suite") archive (apt-get $1)"
    (cd "$dir" && with_progress "downloading ${what[*]}" --log "$dir/apt.log" \
        apt-get "${options[@]}" "$@") || {
        cat "$dir/apt.log" >&2
        return 1
    }
}

# Installs the npm packages of a package.json and package-lock.json in the project's folder
# $1 with npm ci into the folder $2 of a build tree, anew when those two files change; $3
# says what they are for. Prints the node_modules folder.
npm_packages() {
    local source="$project_root/$1" target=$2 what=$3 file
    for file in package.json package-lock.json; do
        if ! cmp -s "$source/$file" "$target/$file"; then
            rm -rf "$target"
        fi
    done
    if [ ! -d "$target/node_modules" ]; then
        step "Installing $what into $(shown_path "$target"):" \
            "$(grep -c '"node_modules/' "$source/package-lock.json") packages" \
            "that $1/package-lock.json names, from the npm registry (npm ci)"
        mkdir -p "$target"
        cp "$source/package.json" "$source/package-lock.json" "$target/"
        # npm's cache goes into the tree too, so that removing the tree removes all of it.
        (cd "$target" && with_progress "installing $what" --log npm.log \
            npm ci --ignore-scripts --no-audit --no-fund --cache "$target/npm-cache") || {
            cat "$target/npm.log" >&2
            rm -rf "$target"
            fail "npm ci of $what failed"
        }
    fi
    echo "$target/node_modules"
}

# The lines of docs/benchmarks.md ($1) before the section that bench/page writes at its end,
# without the blank lines that end them; bench/run keeps that section, bench/page replaces it.
page_section_heading='## The page beside a hand-written page'
# bench/run's section of the reading of a trace, and the one of its figures before the trace's
# reader last changed, which stays until the reader changes again.
trace_section_heading='## Reading a trace at its cap'
trace_before_heading="$trace_section_heading, before the reader's last change"
before_page_section() {
    awk -v heading="$page_section_heading" '$0 == heading { exit }
        $0 == "" { ++blank; next } { for (; blank > 0; --blank) print ""; print }' "$1"
}

# Builds the page with the web preset and prints where it is: one HTML file. Its JavaScript
# is minified by the closure compiler from the npm registry (web/package.json), installed
# into the build tree first.
build_page() {
    local version modules tree
    cd "$project_root"
    tree=$(project_tree build-web)
    # A function's command substitution does not end it by itself when it fails.
    modules=$(npm_packages web "$tree/closure-compiler" "the page's closure compiler") || return
    build_preset web "$tree" \
        "-DTRIANGLE_CLOSURE_COMPILER=$modules/.bin/google-closure-compiler" >&2
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
    echo "$tree/triangle-$version-web.html"
}

# The web tests' driver's npm packages, from tests/web, in the build tree. Prints their
# node_modules folder.
web_driver_modules() {
    npm_packages tests/web "$project_root/build/web-driver" "the web tests' npm packages"
}
