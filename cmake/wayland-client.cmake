# The harness's own client of a headless Wayland compositor, with a virtual pointer and
# keyboard: triangle_wayland_client(TARGET) adds to TARGET the protocol code that
# wayland-scanner generates from two protocol files that Debian's wayland-protocols does not
# ship (scripts/common.sh fetches them into TRIANGLE_WAYLAND_PROTOCOLS_DIR), and the libraries
# it needs, sway's IPC read as JSON with nlohmann's library among them. The protocol code is C:
# call enable_language(C) first, in the directory (CMake takes no language from a function).
set(TRIANGLE_WAYLAND_PROTOCOLS_DIR "" CACHE PATH
    "Directory holding wlr-virtual-pointer-unstable-v1.xml and virtual-keyboard-unstable-v1.xml")

function(triangle_wayland_client target)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
    pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
    find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
    find_package(nlohmann_json 3.10 REQUIRED)
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
    file(MAKE_DIRECTORY ${generated})
    foreach(protocol wlr-virtual-pointer-unstable-v1 virtual-keyboard-unstable-v1)
        set(xml ${TRIANGLE_WAYLAND_PROTOCOLS_DIR}/${protocol}.xml)
        if(NOT EXISTS ${xml})
            message(FATAL_ERROR "${xml} is missing: set TRIANGLE_WAYLAND_PROTOCOLS_DIR to the "
                                "directory that holds it")
        endif()
        add_custom_command(OUTPUT ${generated}/${protocol}-client-protocol.h
                           COMMAND ${WAYLAND_SCANNER} client-header ${xml}
                                   ${generated}/${protocol}-client-protocol.h
                           DEPENDS ${xml} VERBATIM)
        add_custom_command(OUTPUT ${generated}/${protocol}-protocol.c
                           COMMAND ${WAYLAND_SCANNER} private-code ${xml}
                                   ${generated}/${protocol}-protocol.c
                           DEPENDS ${xml} VERBATIM)
        target_sources(${target} PRIVATE ${generated}/${protocol}-client-protocol.h
                                         ${generated}/${protocol}-protocol.c)
    endforeach()
    target_include_directories(${target} PRIVATE ${generated})
    target_link_libraries(${target} PRIVATE PkgConfig::WAYLAND_CLIENT PkgConfig::XKBCOMMON
                                            nlohmann_json::nlohmann_json)
endfunction()
