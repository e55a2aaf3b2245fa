# Shared by scripts/package-windows and scripts/test-on windows: SDL 1.2 for Windows built from
# Debian's own source package, the program built with it, and the two archives a release
# ships. Source it after common.sh.

windows_build_dir=$(project_tree build-windows)

# SDL 1.2.15's tree, with its Windows video driver, WGL and SDLmain, is Debian's source package
# libsdl1.2. Debian 13 and later no longer have it (their libsdl1.2-dev is the compatibility
# runtime, whose source the archive here does not serve in full), so it always comes from
# Debian 12.
windows_sdl_suite=bookworm windows_sdl_release=12
# Only what the program uses: the video subsystem with the windib driver and WGL. SDLmain
# without its redirection of stdout and stderr to files beside the program, so that a normal
# run writes no file and a failure's line goes to the standard error stream.
windows_sdl_options=(--host=x86_64-w64-mingw32 --disable-static --disable-audio --disable-cdrom
    --disable-joystick --disable-directx --disable-nasm --disable-video-x11 --disable-stdio-redirect)
# No time stamp in the DLL and no symbols, so that it is the same wherever it is built.
windows_sdl_flags=(CFLAGS=-O2 LDFLAGS=-Wl,--no-insert-timestamp,--strip-all)

# Fetches libsdl1.2's source package, unpacks it (with Debian's patches) and cross-builds it
# into build-windows/sdl/prefix, once: the result is kept there for the next run, and made
# anew when the options above change.
windows_sdl() {
    local sdl="$windows_build_dir/sdl" recipe tree
    recipe="$windows_sdl_suite ${windows_sdl_options[*]} ${windows_sdl_flags[*]}"
    if [ -f "$sdl/built" ] && [ "$(cat "$sdl/built")" = "$recipe" ]; then
        return 0
    fi
    rm -rf "$sdl"
    mkdir -p "$sdl/source/build"
    step "Building SDL 1.2 for Windows from Debian's libsdl1.2 source package into $(shown_path "$sdl")"
    apt_with_own_list "$sdl/source" deb-src "$windows_sdl_suite" source -q libsdl1.2 ||
        fail "cannot fetch libsdl1.2's source package from $windows_sdl_suite"
    tree=$(find "$sdl/source" -mindepth 1 -maxdepth 1 -type d -name 'libsdl1.2-*')
    [ -n "$tree" ] && [ -x "$tree/configure" ] || fail "no SDL source tree in $sdl/source"
    # Only the tree and the folder to build in stay beside each other.
    find "$sdl/source" -mindepth 1 -maxdepth 1 ! -path "$tree" ! -name build -exec rm -rf {} +
    # Configured through a relative path, which the DLL then holds (in an assertion's file
    # name) instead of this folder's.
    (cd "$sdl/source/build" && with_progress "building SDL for Windows" --log "$sdl/build.log" \
        sh -c '"$@" && make -j"$(nproc)" && make install' sh \
        "../$(basename "$tree")/configure" --prefix="$sdl/prefix" \
        "${windows_sdl_options[@]}" "${windows_sdl_flags[@]}") ||
        fail "SDL's build for Windows failed; see $sdl/build.log"
    echo "$recipe" >"$sdl/built"
}

# The SDL source tree that was built.
windows_sdl_tree() {
    find "$windows_build_dir/sdl/source" -mindepth 1 -maxdepth 1 -type d -name 'libsdl1.2-*'
}

# The C compiler that built SDL, as its package names it.
windows_compiler() {
    local package=gcc-mingw-w64-x86-64-win32
    if installed "$package"; then
        echo "$package $(dpkg-query -W -f='${Version}' "$package")"
    else
        x86_64-w64-mingw32-gcc --version | head -n 1
    fi
}

# Builds triangle.exe against that SDL.
windows_program() {
    cd "$project_root"
    build_preset windows "$windows_build_dir"
}

# The time every file of the archives carries: SOURCE_DATE_EPOCH, or the last commit's.
windows_epoch() {
    if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
        echo "$SOURCE_DATE_EPOCH"
    else
        git -C "$project_root" log -1 --format=%ct 2>/dev/null ||
            fail "set SOURCE_DATE_EPOCH: this is no git checkout to take the time from"
    fi
}

# Makes build-windows/triangle-VERSION-win64.zip, the program as a Windows user gets it, and
# triangle-VERSION-win64-sdl-source.tar.gz beside it, the exact SDL source that SDL.dll was
# built from, with how it was built. Two runs from the same commit give the same bytes,
# wherever the project lies. Prints the zip's path.
windows_archives() {
    local version epoch name stage tree sdl_name
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows_build_dir/CMakeCache.txt")
    epoch=$(windows_epoch)
    name="triangle-$version-win64"
    tree=$(windows_sdl_tree)
    sdl_name=$(basename "$tree")
    stage="$windows_build_dir/archives"
    step "Making $name.zip and $name-sdl-source.tar.gz in $(shown_path "$windows_build_dir")"
    rm -rf "$stage" "$windows_build_dir/$name.zip" "$windows_build_dir/$name-sdl-source.tar.gz"
    mkdir -p "$stage/zip" "$stage/source"

    cmake --install "$windows_build_dir" --prefix "$stage/zip" >/dev/null ||
        fail "cannot install the Windows build into $stage/zip"
    # Texts with Windows' line ends. SDL's licence: the LGPL's text, then the notices and
    # licences of each of its source files, as Debian's package lists them.
    sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$project_root/packaging/windows/README.txt" \
        >"$stage/zip/README.txt"
    sed 's/$/\r/' "$project_root/LICENSE" >"$stage/zip/LICENSE.txt"
    {
        cat "$tree/COPYING"
        printf '\n\n%s\n\n' "The copyright notices and licences of SDL's source files, from $sdl_name/debian/copyright:"
        cat "$tree/debian/copyright"
    } | sed 's/$/\r/' >"$stage/zip/SDL-LICENSE.txt"
    chmod 0644 "$stage"/zip/*.txt
    chmod 0755 "$stage/zip/triangle.exe" "$stage/zip/SDL.dll"
    find "$stage/zip" -exec touch -h -d "@$epoch" {} +
    # zip stores local times: UTC makes them the same everywhere. -X leaves out the owners
    # and the extra time fields.
    (cd "$stage/zip" && find . -type f -printf '%P\n' | LC_ALL=C sort |
        TZ=UTC zip -X -D -q -9 "$windows_build_dir/$name.zip" -@) ||
        fail "cannot make $name.zip"

    cat >"$stage/source/README.txt" <<EOF
The source of SDL.dll in $name.zip

$sdl_name/ is Debian $windows_sdl_release's source package libsdl1.2, version
$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version), as dpkg-source -x unpacks it: SDL 1.2.15 with
Debian's patches (debian/patches) applied. SDL is under the GNU Lesser General Public
License, version 2.1 or later (COPYING); the notices of each of its files are
in debian/copyright.

SDL.dll was built from it, unchanged, in an empty folder beside it, with
Debian's MinGW-w64 ($(windows_compiler)),
then installed into PREFIX:

    ../$sdl_name/configure --prefix=PREFIX \\
$(printf '        %s \\\n' "${windows_sdl_options[@]}")
        ${windows_sdl_flags[*]}
    make
    make install

PREFIX/bin/SDL.dll is the file the zip holds. The options leave out what
triangle does not use (audio, CD-ROM, joystick, DirectX and the X11 driver)
and build SDLmain without its redirection of the standard streams to
stdout.txt and stderr.txt beside the program.
EOF
    # Fixed owners, modes and times, sorted entries and no time in gzip's header.
    tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
        --mode=go=rX,u+rw,a-s --format=gnu --transform="flags=r;s,^,$name-sdl-source/," \
        -cf - -C "$stage/source" README.txt -C "$(dirname "$tree")" "$sdl_name" |
        gzip -9n >"$windows_build_dir/$name-sdl-source.tar.gz" ||
        fail "cannot make $name-sdl-source.tar.gz"
    echo "$windows_build_dir/$name.zip"
}

# The windows label from nothing: the toolchain, Wine and the suite's tools, SDL, the zip, and a
# build of the suite of its own (build-windows/suite, so that scripts/test's tree keeps its
# settings), then ctest on it, with each label's counts after it (see run_ctest), and removes
# the Wine prefix that the tests made. It fails
# when the label ran no test, or only skipped ones, unless ctest's arguments narrowed the run.
# Arguments go to ctest.
windows_suite() {
    local zip suite="$windows_build_dir/suite" require=() status=0
    install_groups run picture test windows wine
    windows_sdl
    windows_program
    zip=$(windows_archives)
    step "The windows label's suite, on $(basename "$zip")"
    # The judge's own tests run first, as everywhere.
    BUILD_TARGETS="triangle_windows_tests triangle_judge_tests triangle-wine" \
        build_preset default "$suite" "-DTRIANGLE_WINDOWS_ZIP=$zip"
    step "Running the windows label (ctest -L windows)"
    [ "$#" -eq 0 ] && require=(--require windows)
    # The Wine prefix that the tests copy, about 700 MB, is made anew by each run
    # (windows.prefix): it goes when the run ends, however it ends.
    remove_when_done "$suite/wine-prefix"
    run_ctest "${require[@]}" "$suite" -L windows "$@" || status=$?
    step "Removing the tests' Wine prefix, $(shown_path "$suite/wine-prefix")"
    return "$status"
}
