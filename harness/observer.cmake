# Preloaded into the program under test; it finds SDL and GL in the program itself. Built with
# the harness, or alone beside the program for another architecture (TRIANGLE_OBSERVER_ONLY).
# Most of its wrappers are written from the observed calls' table (cmake/observed-api.cmake).
include(${PROJECT_SOURCE_DIR}/cmake/observed-api.cmake)
add_library(triangle_observer SHARED ${CMAKE_CURRENT_LIST_DIR}/observer.cpp)
triangle_compile_settings(triangle_observer)
target_include_directories(triangle_observer PRIVATE
                           $<TARGET_PROPERTY:SDL::SDL,INTERFACE_INCLUDE_DIRECTORIES>
                           $<TARGET_PROPERTY:OpenGL::GL,INTERFACE_INCLUDE_DIRECTORIES>
                           ${TRIANGLE_OBSERVED_API_DIR})
target_link_libraries(triangle_observer PRIVATE ${CMAKE_DL_LIBS})
