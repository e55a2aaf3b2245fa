# Shared by scripts/test-on distro: the project built as distributions' packaging builds it, and
# the suite run on those builds. Source it after common.sh.
#
# The committed HEAD, unpacked as a source package would be into
# build-distro/build/triangle-src, under a folder named build (as Debian's build machines
# unpack sources under /build/), made anew on each run and kept after it, is built twice with
# CMAKE_BUILD_TYPE=None and the flags alone:
# - debian: dpkg-buildflags' CPPFLAGS, CXXFLAGS and LDFLAGS with hardening=+all
#   (-D_FORTIFY_SOURCE=2), in obj-debian inside the source tree, as debhelper builds; the
#   judge's own tests, the installed runtime's real-window suite and the lint label run on
#   it, and cpack makes its .deb;
# - fedora: Fedora's optimisation and hardening flags (-O2, -D_FORTIFY_SOURCE=3,
#   -D_GLIBCXX_ASSERTIONS), in obj-fedora; the judge's tests and the real-window suite run
#   on it.
# The tools label is not run on them: its scripts build the source tree with the project's own
# presets, not with these flags.

# Fedora's %optflags and %build_ldflags for x86_64, as far as Debian 12's GCC and binutils take
# them.
distro_fedora_cxxflags="-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches \
-pipe -Wall -Werror=format-security -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 \
-Wp,-D_GLIBCXX_ASSERTIONS -fstack-protector-strong -fasynchronous-unwind-tables \
-fstack-clash-protection -fcf-protection"
distro_fedora_ldflags="-Wl,-z,relro -Wl,--as-needed -Wl,-z,now"

# Configures and builds one distribution's tree with its preset (CMakePresets.json), which
# holds what the packaging passes to CMake: distro_build NAME CXXFLAGS LDFLAGS.
distro_build() {
    local name=$1 cxxflags=$2 ldflags=$3 tree="$distro_source/obj-$1"
    step "Configuring the $name build in $tree (CXXFLAGS=\"$cxxflags\" LDFLAGS=\"$ldflags\"" \
        "cmake --preset $name)"
    (cd "$distro_source" && quietly "configuring the $name build" \
        env CXXFLAGS="$cxxflags" LDFLAGS="$ldflags" cmake --preset "$name" -B "$tree") ||
        fail "cannot configure the $name build"
    # The judge's own tests and the real-window suite, and with it the program and the
    # observer: all that runs here.
    step "Building the $name build's program, judge and real-window suite (cmake --build)"
    quietly "building the $name build" cmake --build "$tree" --parallel "$(nproc)" \
        --target triangle_judge_tests triangle_window_tests ||
        fail "the $name build failed (run: cmake --build $tree)"
}

# The label of the real-window suite on the installed runtime, as a tree has it.
distro_runtime_label() {
    local labels label
    labels=$(cd "$1" && ctest --print-labels)
    # classic is a label everywhere, of a skipped test where the installed runtime is another.
    for label in compat sdl3 classic; do
        if grep -qx " *$label" <<<"$labels"; then
            echo "$label"
            return 0
        fi
    done
}

# One of dpkg-buildflags' flags with every hardening option, as the source package's build
# gets it in its own folder.
debian_flags() {
    (cd "$distro_source" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1")
}

distro_suite() {
    local label status=0 debian_labels=() fedora_labels=() package
    install_groups run picture test
    local tree
    tree=$(project_tree build-distro)
    distro_source="$tree/build/triangle-src"
    rm -rf "$tree"
    mkdir -p "$distro_source"
    step "Unpacking the committed HEAD into $(shown_path "$distro_source") (git archive)"
    git -C "$project_root" archive --format=tar HEAD | tar -x -C "$distro_source"

    # debhelper passes CPPFLAGS to CMake within CXXFLAGS, since CMake reads no CPPFLAGS.
    distro_build debian "$(debian_flags CPPFLAGS) $(debian_flags CXXFLAGS)" \
        "$(debian_flags LDFLAGS)"
    distro_build fedora "$distro_fedora_cxxflags" "$distro_fedora_ldflags"

    label=$(distro_runtime_label "$distro_source/obj-debian")
    [ -n "$label" ] || fail "the debian build has no real-window suite"
    step "Running the judge, $label and lint labels on the debian build (ctest)"
    # As for windows: each label must run a test, unless ctest's arguments narrowed the run.
    if [ "$#" -eq 0 ]; then
        debian_labels=(--require "judge,$label,lint")
        fedora_labels=(--require "judge,$label")
    fi
    run_ctest "${debian_labels[@]}" "$distro_source/obj-debian" -L "^(judge|$label|lint)\$" \
        "$@" || status=1
    step "Running the judge and $label labels on the fedora build (ctest)"
    run_ctest "${fedora_labels[@]}" "$distro_source/obj-fedora" -L "^(judge|$label)\$" "$@" ||
        status=1

    step "Making the debian build's .deb (cpack -G DEB)"
    (cd "$distro_source/obj-debian" && quietly "making the .deb" cpack -G DEB) ||
        fail "cpack made no .deb"
    package=$(find "$distro_source/obj-debian" -maxdepth 1 -name 'triangle_*.deb' -print -quit)
    [ -n "$package" ] || fail "cpack made no .deb in $distro_source/obj-debian"
    step "Checking $(basename "$package") (lintian)"
    # lintian leaves its cache of the ELF files' data (mldbm-elf-*) in its temporary folder.
    make_temporary lintian_tmp -d
    TMPDIR=$lintian_tmp lintian --fail-on error,warning "$package" || status=1
    return "$status"
}
