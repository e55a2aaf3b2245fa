# Used by scripts/test-on arm64: the program and the observer cross-built for arm64 with
# Debian's cross toolchain, against a sysroot of Debian 12's arm64 packages, then the
# real-window suite run on them under QEMU's user emulation, and the arm64 .deb. The host's
# dpkg architectures and binfmt handlers are left alone. Source it after common.sh.

arm64_build_dir=$(project_tree build-arm64)
arm64_sysroot="$arm64_build_dir/sysroot"

# The sysroot: what the program builds against and runs on. SDL 1.2 and OpenGL, Mesa's
# drivers (llvmpipe among them), and EGL with Mesa's vendor library, which SDL2 loads for the
# offscreen and Wayland drivers; with all that they need, from nothing.
arm64_sysroot_suite=bookworm
arm64_sysroot_packages=(libsdl1.2-compat-dev libgl-dev libgl1-mesa-dri libegl1 libegl-mesa0)

# Downloads the packages with apt-get, through a package list of arm64 alone and an empty
# package database, so that every package they need comes too, and unpacks them with
# dpkg-deb -x into build-arm64/sysroot, once: the sysroot is kept there for the next run, and
# made anew when the package list above changes. Beside the files, a dpkg database of its own
# (var/lib/dpkg in the sysroot) says which package holds which file, under the sysroot's
# path, with each package's shlibs and symbols, for dpkg-shlibdeps. That path is kept in the
# database's file `root`: a sysroot that has moved with its checkout (copied or renamed) has
# its file lists rewritten under its new path, rather than being downloaded again.
arm64_make_sysroot() {
    local recipe="$arm64_sysroot_suite ${arm64_sysroot_packages[*]}" work new deb package
    if [ -f "$arm64_sysroot/made" ] && [ "$(cat "$arm64_sysroot/made")" = "$recipe" ]; then
        arm64_relocate_sysroot
        return 0
    fi
    step "Making the arm64 sysroot in $(shown_path "$arm64_sysroot") from Debian" \
        "$arm64_sysroot_suite's ${arm64_sysroot_packages[*]} and what they need (about 60 MB)"
    work="$arm64_build_dir/sysroot-download"
    new="$arm64_sysroot.new"
    rm -rf "$work" "$new" "$arm64_sysroot"
    mkdir -p "$work" "$new/var/lib/dpkg/info"
    apt_with_own_list --arch arm64 "$work" deb "$arm64_sysroot_suite" install -y -q \
        --download-only --no-install-recommends "${arm64_sysroot_packages[@]}" ||
        fail "cannot download the arm64 sysroot's packages from $arm64_sysroot_suite"
    : >"$new/var/lib/dpkg/status"
    for deb in "$work"/apt/cache/archives/*.deb; do
        dpkg-deb -x "$deb" "$new" || fail "cannot unpack $deb"
        package=$(dpkg-deb -f "$deb" Package)
        [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] && package="$package:arm64"
        # Each file under the path the sysroot will have: "./usr/lib/x" -> "SYSROOT/usr/lib/x".
        dpkg-deb -c "$deb" | awk -v root="$arm64_sysroot" '{ sub(/^\./, "", $6); if ($6 != "/") print root $6 }' \
            >"$new/var/lib/dpkg/info/$package.list"
        dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$new/var/lib/dpkg/info" \
            --transform="s,^\./,$package.," --wildcards './shlibs' './symbols' 2>/dev/null || true
        { dpkg-deb -f "$deb" Package Version Architecture Multi-Arch Maintainer Depends \
            Provides Description | sed '1a Status: install ok installed'; echo; } \
            >>"$new/var/lib/dpkg/status"
    done
    # The database's layout, in which a Multi-Arch: same package's files are PACKAGE:ARCH.*.
    echo 1 >"$new/var/lib/dpkg/info/format"
    echo arm64 >"$new/var/lib/dpkg/arch"
    echo "$arm64_sysroot" >"$new/var/lib/dpkg/root"
    rm -rf "$work"
    echo "$recipe" >"$new/made"
    mv "$new" "$arm64_sysroot"
}

# Where the sysroot's dpkg database names its files under another path than the sysroot's own
# (the checkout was moved or copied with it), rewrites each file list under the sysroot's
# path, each list written anew beside the old one and put in its place, so that a copy that
# shares its files with the original (as cp -l makes) leaves the original's alone. A sysroot
# made before the database kept its path is made anew.
arm64_relocate_sysroot() {
    local database="$arm64_sysroot/var/lib/dpkg" old list
    if [ ! -f "$database/root" ]; then
        rm -f "$arm64_sysroot/made"
        arm64_make_sysroot
        return
    fi
    old=$(cat "$database/root")
    [ "$old" = "$arm64_sysroot" ] && return 0
    step "The arm64 sysroot was made in $old: naming its files under" \
        "$(shown_path "$arm64_sysroot") in its dpkg database"
    for list in "$database"/info/*.list; do
        awk -v old="$old" -v new="$arm64_sysroot" \
            'index($0, old "/") == 1 { $0 = new substr($0, length(old) + 1) } { print }' \
            "$list" >"$list.new" && mv "$list.new" "$list" ||
            fail "cannot rewrite $list under the sysroot's path"
    done
    echo "$arm64_sysroot" >"$database/root.new" && mv "$database/root.new" "$database/root"
}

# Builds the program and the observer for arm64.
arm64_program() {
    cd "$project_root"
    build_preset arm64 "$arm64_build_dir"
}

# The arm64 .deb, made with cpack from the arm64 tree; dpkg-shlibdeps reads the sysroot's own
# dpkg database for its Depends. Prints the .deb's path.
arm64_package() {
    local deb
    step "Making the arm64 .deb in $(shown_path "$arm64_build_dir") (cpack)"
    rm -f "$arm64_build_dir"/triangle_*_arm64.deb
    (cd "$arm64_build_dir" && DPKG_ADMINDIR="$arm64_sysroot/var/lib/dpkg" DEB_HOST_ARCH=arm64 \
        quietly "making the arm64 .deb" cpack -G DEB) >&2 || fail "cpack could not make the arm64 .deb"
    deb=$(find "$arm64_build_dir" -maxdepth 1 -name 'triangle_*_arm64.deb')
    [ -n "$deb" ] || fail "cpack made no triangle_*_arm64.deb in $arm64_build_dir"
    echo "$deb"
}

# The arm64 label from nothing: the cross toolchain, QEMU and the suite's tools, the sysroot,
# the arm64 program, its .deb, and a build of the suite of its own (build-arm64/suite, so that
# scripts/test's tree keeps its settings), then ctest on it, with each label's counts after it
# (see run_ctest). It fails when the label ran no test, or only skipped ones, unless ctest's
# arguments narrowed the run. Arguments go to ctest.
arm64_suite() {
    local suite="$arm64_build_dir/suite" require=() wayland_options
    install_groups run picture test arm64
    arm64_make_sysroot
    arm64_program
    arm64_deb=$(arm64_package)
    suite_wayland_options
    step "The arm64 label's suite, on $(shown_path "$arm64_build_dir")"
    # The judge's own tests run first, as everywhere.
    BUILD_TARGETS="triangle_window_tests triangle_judge_tests" build_preset default "$suite" \
        -DTRIANGLE_WEB_PAGE= "${wayland_options[@]}" \
        "-DTRIANGLE_ARM64_BUILD=$arm64_build_dir" "-DTRIANGLE_ARM64_SYSROOT=$arm64_sysroot" \
        "-DTRIANGLE_ARM64_DEB=$arm64_deb"
    step "Running the arm64 label (ctest -L arm64)"
    [ "$#" -eq 0 ] && require=(--require arm64)
    run_ctest "${require[@]}" "$suite" -L arm64 "$@"
}
