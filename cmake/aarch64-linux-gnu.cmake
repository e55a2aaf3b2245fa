# Cross-building for 64-bit ARM Linux with Debian's cross toolchain (g++-aarch64-linux-gnu).
# The C library and libstdc++ are the toolchain's own, in /usr/aarch64-linux-gnu; SDL, OpenGL
# and what they need come from the arm64 packages unpacked in the folders given in
# CMAKE_FIND_ROOT_PATH, as the sysroot that scripts/arm64.sh makes (see CMakePresets.json's
# `arm64`).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

find_program(CMAKE_C_COMPILER NAMES aarch64-linux-gnu-gcc)
find_program(CMAKE_CXX_COMPILER NAMES aarch64-linux-gnu-g++)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The linker finds the libraries that SDL's and OpenGL's libraries need themselves in the same
# folders.
foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
    foreach(dir lib/aarch64-linux-gnu usr/lib/aarch64-linux-gnu)
        string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${root}/${dir}")
        string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,-rpath-link,${root}/${dir}")
    endforeach()
endforeach()
