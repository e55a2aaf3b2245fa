# Which runtime the installed SDL 1.2 is, in installed_runtime: the classic 1.2.15, or the
# compatibility runtime on SDL2 (compat) or on sdl2-compat and SDL3 (sdl3). sdl2-compat loads
# SDL3 by its file name, which SDL2 itself never mentions. Every test checks the claim in the
# program's memory map. Included by harness/CMakeLists.txt, after find_package(SDL).
if(SDL_VERSION VERSION_LESS 1.2.50)
    set(installed_runtime classic)
else()
    find_library(TRIANGLE_SDL2_LIBRARY NAMES libSDL2-2.0.so.0 SDL2-2.0 SDL2
                 DOC "The SDL2 library under the SDL 1.2 compatibility runtime")
    set(installed_runtime compat)
    if(TRIANGLE_SDL2_LIBRARY)
        file(STRINGS ${TRIANGLE_SDL2_LIBRARY} sdl3_mentioned REGEX "libSDL3\\.so" LIMIT_COUNT 1)
        if(sdl3_mentioned)
            set(installed_runtime sdl3)
        endif()
    endif()
endif()
message(STATUS "The installed SDL 1.2 runtime: ${installed_runtime}")
