# The observed calls' table (harness/observed_api.h) and the records (harness/records.h), and
# every watcher's wrappers written from them into TRIANGLE_OBSERVED_API_DIR:
# - observer-wrappers.inc, the observer's (harness/observer.cpp): every call of the table;
# - dll-wrappers.inc, the forwarding SDL.dll's (harness/wine/forwarding_sdl.cpp): its column;
# - observed-page.js, the page's driver's (tests/web/driver.js): the calls of its column and
#   the rest of OpenGL 1.1, and a wrapper of each, its record's format written as a template.
# The table is read through the compiler's preprocessor, as the watchers read it; the records
# are read from their rows, one {id, note, "name", "format", "fields"} each. Either header
# changed, the build reads them again before it builds anything. How a wrapper is written
# from a row is said in observed_api.h.
#
# Sets TRIANGLE_OBSERVED_API_DIR, and the lists TRIANGLE_OBSERVED_BY_DLL and
# TRIANGLE_OBSERVED_BY_PAGE, and TRIANGLE_OBSERVED_PAGE_FILE (observed-page.js).
include_guard(DIRECTORY)

set(TRIANGLE_OBSERVED_API_DIR ${PROJECT_BINARY_DIR}/observed-api)
set(TRIANGLE_OBSERVED_PAGE_FILE ${TRIANGLE_OBSERVED_API_DIR}/observed-page.js)
set(observed_api_harness ${PROJECT_SOURCE_DIR}/harness)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${observed_api_harness}/observed_api.h ${observed_api_harness}/records.h)

# The table's rows, each as OBSERVED_ROW_ name OBSERVED_COLUMN_ result OBSERVED_COLUMN_
# (parameters) OBSERVED_COLUMN_ dll OBSERVED_COLUMN_ page, then the rest of OpenGL's names,
# each after OBSERVED_GL_.
file(CONFIGURE OUTPUT ${TRIANGLE_OBSERVED_API_DIR}/rows.cpp CONTENT [[
#include "observed_api.h"
#define ROW(name, result, parameters, dll, page) OBSERVED_ROW_ name OBSERVED_COLUMN_ result \
    OBSERVED_COLUMN_ parameters OBSERVED_COLUMN_ dll OBSERVED_COLUMN_ page
#define OTHER_GL(name, parameters, arguments) OBSERVED_GL_ name
OBSERVED_TABLE_ TRIANGLE_OBSERVED_CALLS(ROW) TRIANGLE_OTHER_GL_CALLS(OTHER_GL)
]])
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -E -P -x c++ -I ${observed_api_harness}
                        ${TRIANGLE_OBSERVED_API_DIR}/rows.cpp
                OUTPUT_VARIABLE observed_expanded COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "[ \t\n]+" " " observed_expanded "${observed_expanded}")
string(REGEX REPLACE "^.*OBSERVED_TABLE_" "" observed_expanded "${observed_expanded}")
string(FIND "${observed_expanded}" "OBSERVED_GL_" observed_gl_at)
string(SUBSTRING "${observed_expanded}" ${observed_gl_at} -1 observed_gl_text)
string(SUBSTRING "${observed_expanded}" 0 ${observed_gl_at} observed_rows_text)
string(REGEX MATCHALL "OBSERVED_GL_ [A-Za-z_0-9]+" observed_other_gl "${observed_gl_text}")
list(TRANSFORM observed_other_gl REPLACE "^OBSERVED_GL_ " "")
string(REPLACE "OBSERVED_ROW_" ";" observed_rows "${observed_rows_text}")
list(FILTER observed_rows EXCLUDE REGEX "^ *$")
if(NOT observed_rows OR NOT observed_other_gl)
    message(FATAL_ERROR "observed_api.h: no calls read from its tables")
endif()

file(READ ${observed_api_harness}/records.h observed_records_text)
set(observed_record_row
    "{([a-z0-9_]+_record), (true|false), \"([^\"]*)\",[ \n]*\"([^\"]*)\",[ \n]*\"([^\"]*)\"}")
string(REGEX MATCHALL "${observed_record_row}" observed_records "${observed_records_text}")

# The record of the call `name`: its id, format and fields, in `prefix`_id, _format and
# _fields, when records.h has one row of that name, and none of them otherwise.
function(observed_record_of name prefix)
    set(found 0)
    foreach(row IN LISTS observed_records)
        string(REGEX MATCH "${observed_record_row}" row "${row}")
        if(CMAKE_MATCH_3 STREQUAL name)
            math(EXPR found "${found} + 1")
            set(id ${CMAKE_MATCH_1})
            set(format "${CMAKE_MATCH_4}")
            set(fields "${CMAKE_MATCH_5}")
        endif()
    endforeach()
    if(NOT found EQUAL 1)
        unset(id)
        unset(format)
        unset(fields)
    endif()
    set(${prefix}_id ${id} PARENT_SCOPE)
    set(${prefix}_format "${format}" PARENT_SCOPE)
    set(${prefix}_fields "${fields}" PARENT_SCOPE)
endfunction()

# A row's parameters, "type name, ...", as the lists `prefix`_types and _names, and
# `prefix`_variadic.
function(observed_parameters text prefix)
    set(types "")
    set(names "")
    set(variadic OFF)
    string(REPLACE "," ";" parameters "${text}")
    foreach(parameter IN LISTS parameters)
        string(STRIP "${parameter}" parameter)
        if(parameter STREQUAL "...")
            set(variadic ON)
        elseif(parameter MATCHES "^(.*[^A-Za-z_0-9])([A-Za-z_][A-Za-z_0-9]*)$")
            string(STRIP "${CMAKE_MATCH_1}" type)
            list(APPEND types "${type}")
            list(APPEND names ${CMAKE_MATCH_2})
        elseif(NOT parameter STREQUAL "")
            message(FATAL_ERROR "observed_api.h: cannot read the parameter \"${parameter}\"")
        endif()
    endforeach()
    set(${prefix}_types "${types}" PARENT_SCOPE)
    set(${prefix}_names "${names}" PARENT_SCOPE)
    set(${prefix}_variadic ${variadic} PARENT_SCOPE)
endfunction()

# What a pointer that is not a text is written as: its type's name in lower case, without
# SDL_, ID and the star (SDL_Surface * as surface, SDL_TimerID as timer).
function(observed_pointer_word type out)
    string(REGEX REPLACE "^SDL_|ID$| *\\*$" "" word "${type}")
    string(TOLOWER "${word}" word)
    set(${out} ${word} PARENT_SCOPE)
endfunction()

# The wrapper of one row, in C++ (`cxx`, written for the observer and the DLL alike) and in
# JavaScript (`js`), or an #error and nothing when it cannot be written from its row.
function(observed_wrapper name result parameters)
    observed_record_of(${name} record)
    observed_parameters("${parameters}" parameter)
    set(guard "#ifndef WRITTEN_HERE_${name}\n")
    if(NOT record_id OR parameter_variadic)
        set(why "it has no one record of its name in records.h")
        if(parameter_variadic)
            set(why "it takes a variable list of arguments")
        endif()
        set(cxx "${guard}#error \"${name} needs a wrapper written by hand, since ${why}\"\n#endif\n"
            PARENT_SCOPE)
        set(js "" PARENT_SCOPE)
        return()
    endif()
    # Each field from the parameter of its name, `result` from the result, any other from
    # the first pointer parameter, read by the watcher's PARAMETER_FIELD(PARAMETER).
    string(REPLACE " " ";" fields "${record_fields}")
    string(REGEX MATCHALL "%[^dugs]*[dugs]" conversions "${record_format}")
    set(cxx_values "")
    set(js_format "${record_format}")
    set(texts 0)
    set(declarations "")
    set(js_done "")
    foreach(field conversion IN ZIP_LISTS fields conversions)
        if(field STREQUAL "result")
            set(value result)
            set(type "${result}")
        else()
            list(FIND parameter_names ${field} at)
            if(at GREATER_EQUAL 0)
                set(value ${field})
                list(GET parameter_types ${at} type)
            else()
                set(value "")
                foreach(type parameter IN ZIP_LISTS parameter_types parameter_names)
                    if(type MATCHES "\\*$" AND NOT value)
                        set(value "${parameter}_${field}(${parameter})")
                        set(type int)
                    endif()
                endforeach()
                if(NOT value)
                    message(FATAL_ERROR "observed_api.h: ${name} has no parameter for the field "
                                        "${field} of its record")
                endif()
            endif()
        endif()
        if(conversion STREQUAL "%d")
            set(cxx_value "static_cast<int>(${value})")
            set(js_value "\${${value}}")
        elseif(conversion STREQUAL "%u")
            set(cxx_value "static_cast<unsigned>(${value})")
            if(type MATCHES "^(GLubyte|Uint8)$")
                set(js_value "\${${value} & 255}")
            elseif(type MATCHES "^(GLushort|Uint16)$")
                set(js_value "\${${value} & 65535}")
            else()
                set(js_value "\${${value} >>> 0}")
            endif()
        elseif(conversion STREQUAL "%.17g")
            set(cxx_value "static_cast<double>(${value})")
            set(js_value "\${${value}}") # JavaScript writes a double exactly
        elseif(conversion STREQUAL "%s" AND type MATCHES "char \\*$")
            math(EXPR texts "${texts} + 1")
            set(cxx_value "quote_text_or_null(${value}, text_${texts}, sizeof text_${texts})")
            set(js_value "\${string(${value})}")
        elseif(conversion STREQUAL "%s")
            observed_pointer_word("${type}" word)
            set(cxx_value "${value} ? \"${word}\" : \"NULL\"")
            set(js_value "\${${value} ? '${word}' : 'NULL'}")
        else()
            message(FATAL_ERROR "records.h: ${name}'s record has the conversion ${conversion}, "
                                "which no wrapper writes")
        endif()
        list(APPEND cxx_values "${cxx_value}")
        string(FIND "${js_format}" "${conversion}" at)
        string(SUBSTRING "${js_format}" 0 ${at} before)
        string(LENGTH "${conversion}" length)
        math(EXPR at "${at} + ${length}")
        string(SUBSTRING "${js_format}" ${at} -1 after)
        # What is written goes to js_done, so that a value is never read as a conversion.
        string(APPEND js_done "${before}${js_value}")
        set(js_format "${after}")
    endforeach()
    string(APPEND js_done "${js_format}")
    if(texts GREATER 0)
        foreach(i RANGE 1 ${texts})
            # The texts of a line share it.
            string(APPEND declarations "        char text_${i}[(line_size - 64) / ${texts}];\n")
        endforeach()
    endif()
    if(cxx_values)
        list(JOIN cxx_values ", " cxx_values)
        set(record_call "record(records[${record_id}].format, ${cxx_values});")
    else()
        set(record_call "record(\"%s\", records[${record_id}].format);")
    endif()
    list(JOIN parameter_names ", " arguments)
    if(result STREQUAL "void")
        set(call "forward(${arguments});")
        set(returned "")
        set(js_call "real(${arguments});")
        set(js_returned "")
    else()
        set(call "const auto result = forward(${arguments});")
        set(returned "    return result;\n")
        set(js_call "const result = real(${arguments});")
        set(js_returned "      return result;\n")
    endif()
    set(cxx "${guard}WRAPPER_EXPORT ${result} ${name}(${parameters})
{
    static const auto forward = real<${result} (*)(${parameters})>(\"${name}\");
    ${call}
    if (FROM_PROGRAM) {
${declarations}        ${record_call}
    }
${returned}}
#endif
" PARENT_SCOPE)
    set(js "    ${name}: (real) => (${arguments}) => {
      ${js_call}
      record(`${js_done}`);
${js_returned}    },
" PARENT_SCOPE)
endfunction()

set(observed_heading "Written by cmake/observed-api.cmake from harness/observed_api.h and \
harness/records.h: do not edit")
set(observer_wrappers "// ${observed_heading}.\n")
set(dll_wrappers "${observer_wrappers}")
set(page_wrappers "")
set(TRIANGLE_OBSERVED_BY_DLL "")
set(TRIANGLE_OBSERVED_BY_PAGE "")
foreach(row IN LISTS observed_rows)
    if(NOT row MATCHES "^ *([A-Za-z_0-9]+) OBSERVED_COLUMN_ (.+) OBSERVED_COLUMN_ \\((.*)\\) \
OBSERVED_COLUMN_ ([01]) OBSERVED_COLUMN_ ([01]) *$")
        message(FATAL_ERROR "observed_api.h: cannot read the row \"${row}\"")
    endif()
    set(name ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" result)
    set(parameters "${CMAKE_MATCH_3}")
    set(by_dll ${CMAKE_MATCH_4})
    set(by_page ${CMAKE_MATCH_5})
    observed_wrapper(${name} "${result}" "${parameters}")
    string(APPEND observer_wrappers "\n${cxx}")
    if(by_dll)
        list(APPEND TRIANGLE_OBSERVED_BY_DLL ${name})
        string(APPEND dll_wrappers "\n${cxx}")
    endif()
    if(by_page)
        list(APPEND TRIANGLE_OBSERVED_BY_PAGE ${name})
        string(APPEND page_wrappers "${js}")
    endif()
endforeach()
foreach(name IN LISTS observed_other_gl)
    list(APPEND TRIANGLE_OBSERVED_BY_PAGE ${name})
    string(APPEND page_wrappers "    ${name}: (real) => (...values) => {
      real(...values);
      record('${name}');
    },
")
endforeach()
list(JOIN TRIANGLE_OBSERVED_BY_PAGE "\", \"" page_names)
file(CONFIGURE OUTPUT ${TRIANGLE_OBSERVED_API_DIR}/observer-wrappers.inc
     CONTENT "${observer_wrappers}" @ONLY)
file(CONFIGURE OUTPUT ${TRIANGLE_OBSERVED_API_DIR}/dll-wrappers.inc CONTENT "${dll_wrappers}"
     @ONLY)
# An expression, for the driver to hand to the page: the calls, on a line of their own, and a
# function of the helpers that the wrappers use (record, string and event_type) that gives
# the wrappers, by call.
file(CONFIGURE OUTPUT ${TRIANGLE_OBSERVED_PAGE_FILE} CONTENT "// ${observed_heading}.
({
  calls: [\"${page_names}\"],
  wrappers: ({record, string, event_type}) => ({
${page_wrappers}  }),
})
" @ONLY)
