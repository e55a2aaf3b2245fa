# The Windows build under Wine: triangle-wine runs the zip's files with a forwarding SDL.dll,
# built here with MinGW-w64 for the zip's own SDL.dll, in a copy of a prefix that the suite
# makes first. Included by harness/CMakeLists.txt, with TRIANGLE_OBSERVED_BY_DLL naming the calls
# that the forwarding SDL.dll wraps (cmake/observed-api.cmake); it sets the harness's defaults
# for them: wine_runner (none without a zip), wine_forwarder and wine_prefix.
set(TRIANGLE_WINDOWS_ZIP "" CACHE FILEPATH
    "The Windows build's zip (scripts/package-windows), to run the windows tests on under Wine")
set(forwarding ${CMAKE_CURRENT_BINARY_DIR}/forwarding-sdl)
set(wine_forwarder ${forwarding}/SDL.dll)
set(wine_prefix ${PROJECT_BINARY_DIR}/wine-prefix)
set(wine_runner "")
if(TRIANGLE_WINDOWS_ZIP)
    find_program(MINGW_CXX x86_64-w64-mingw32-g++ REQUIRED)
    find_program(MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
    # Built as the program is, with libgcc and libstdc++ linked in.
    set(mingw_build ${MINGW_CXX} -std=c++17 -O2 ${TRIANGLE_WARNINGS} -static-libgcc
                    -static-libstdc++)
    add_custom_command(
        OUTPUT ${wine_forwarder}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${forwarding}/zip
        COMMAND ${CMAKE_COMMAND} -E chdir ${forwarding}/zip ${CMAKE_COMMAND} -E tar xf
                ${TRIANGLE_WINDOWS_ZIP} SDL.dll
        COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${MINGW_OBJDUMP} -DSDL_DLL=${forwarding}/zip/SDL.dll
                "-DWRAPPED=${TRIANGLE_OBSERVED_BY_DLL}" -DOUTPUT=${forwarding}/SDL.def
                -P ${CMAKE_CURRENT_SOURCE_DIR}/wine/forwarding_def.cmake
        COMMAND ${mingw_build} -shared -I ${CMAKE_CURRENT_SOURCE_DIR} -I ${TRIANGLE_OBSERVED_API_DIR}
                -o ${wine_forwarder}
                ${CMAKE_CURRENT_SOURCE_DIR}/wine/forwarding_sdl.cpp ${forwarding}/SDL.def
        DEPENDS ${TRIANGLE_WINDOWS_ZIP} wine/forwarding_sdl.cpp wine/forwarding_def.cmake records.h
                exit_codes.h observed_api.h ${TRIANGLE_OBSERVED_API_DIR}/dll-wrappers.inc
        COMMENT "Building the forwarding SDL.dll for the Windows tests" VERBATIM)
    add_custom_target(triangle_forwarding_sdl DEPENDS ${wine_forwarder})
    # What starts the program as Explorer does, for the runs without a console.
    set(without_console ${CMAKE_CURRENT_BINARY_DIR}/without-console.exe)
    add_custom_command(
        OUTPUT ${without_console}
        COMMAND ${mingw_build} -o ${without_console}
                ${CMAKE_CURRENT_SOURCE_DIR}/wine/without_console.cpp
        DEPENDS wine/without_console.cpp
        COMMENT "Building without-console.exe for the Windows tests" VERBATIM)
    add_custom_target(triangle_without_console DEPENDS ${without_console})
    # Only the tests run it, so it is the harness's sanitized build.
    add_executable(triangle-wine wine/run.cpp)
    triangle_compile_settings(triangle-wine)
    triangle_sanitize(triangle-wine)
    target_link_libraries(triangle-wine PRIVATE triangle_harness_sanitized)
    target_compile_definitions(triangle-wine PRIVATE
                               TRIANGLE_WINE_WITHOUT_CONSOLE="${without_console}")
    add_dependencies(triangle-wine triangle_forwarding_sdl triangle_without_console)
    set(wine_runner $<TARGET_FILE:triangle-wine>)
endif()
