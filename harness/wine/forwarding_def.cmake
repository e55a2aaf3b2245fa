# Writes the module definition of the forwarding SDL.dll (forwarding_sdl.cpp): every export of
# the real SDL.dll, forwarded to it as SDLreal.dll, but for the ones the forwarding DLL wraps.
# cmake -DOBJDUMP=... -DSDL_DLL=... -DWRAPPED="name;..." -DOUTPUT=... -P forwarding_def.cmake
cmake_minimum_required(VERSION 3.19)
execute_process(COMMAND ${OBJDUMP} -p ${SDL_DLL} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
# The export table, "\t[   0] SDL_AddTimer" a line, as a list of names.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[[ 0-9]+\\] [A-Za-z_0-9]+\n)*" table
             "${dump}")
string(REGEX REPLACE "\\[Ordinal/Name Pointer\\] Table\n" "" table "${table}")
string(REGEX REPLACE "\t\\[[ 0-9]+\\] ([A-Za-z_0-9]+)\n" "\\1;" names "${table}")
list(FILTER names EXCLUDE REGEX "^$")
if(NOT names)
    message(FATAL_ERROR "${SDL_DLL} exports nothing that objdump shows")
endif()
set(definition "LIBRARY SDL.dll\nEXPORTS\n")
foreach(name IN LISTS names)
    if(name IN_LIST WRAPPED)
        string(APPEND definition "    ${name}\n")
    else()
        string(APPEND definition "    ${name} = SDLreal.${name}\n")
    endif()
endforeach()
file(WRITE ${OUTPUT} "${definition}")
