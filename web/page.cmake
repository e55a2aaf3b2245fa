# The page: the same program built by emscripten into one HTML file that opens from disk.
# emscripten brings SDL 1.2 (its library_sdl.js) and OpenGL 1.1 (its legacy emulation on
# WebGL) itself; web/library.js adds the two calls they lack, and makes some of theirs cheaper;
# web/start.js and web/shell.html are the page around it.
# Included by CMakeLists.txt under emscripten's toolchain, which builds nothing else: no
# harness, no tests, no package.

# emscripten's SDL 1.2 headers sit in an SDL folder of its system root, as on Linux.
find_path(TRIANGLE_WEB_SDL_INCLUDE_DIR SDL.h PATH_SUFFIXES SDL REQUIRED
          DOC "The folder of emscripten's SDL.h")

add_executable(triangle src/main.cpp src/draw_frame.cpp)
triangle_compile_settings(triangle)
# The release artefact: one file, named as the Windows zip is.
set_target_properties(triangle PROPERTIES OUTPUT_NAME triangle-${PROJECT_VERSION}-web SUFFIX .html)
target_include_directories(triangle PRIVATE ${TRIANGLE_WEB_SDL_INCLUDE_DIR})
set(page_sources ${CMAKE_CURRENT_SOURCE_DIR}/web/library.js ${CMAKE_CURRENT_SOURCE_DIR}/web/shell.html
    ${CMAKE_CURRENT_SOURCE_DIR}/web/start.js)
# Smallest code, rather than fastest: the program runs a few hundred instructions a frame.
target_compile_options(triangle PRIVATE -Oz)
target_link_options(triangle PRIVATE
    -Oz
    # OpenGL 1.1's immediate mode, emulated on WebGL, without the emulation's shortcuts that
    # it warns of in the browser's console (docs/web.md).
    -sLEGACY_GL_EMULATION=1 -sGL_UNSAFE_OPTS=0
    # The program draws with the fixed pipeline alone, never a shader of its own: the
    # emulation binds its attributes once, and makes half the WebGL calls a frame.
    -sGL_FFP_ONLY=1
    # The emulation's temporary buffers at 4 KB, not 2 MB: it makes and fills them before the
    # first frame (the quads' index buffer among them, 1M indexes uploaded to WebGL), and a
    # frame of the triangle puts 3 vertices, under 100 bytes, in them.
    -sGL_MAX_TEMP_BUFFER_SIZE=4096
    # The emulation needs no WebGL extension for the triangle; enabling all of them, as
    # emscripten does by default, takes tens of milliseconds before the first frame.
    -sGL_SUPPORT_AUTOMATIC_ENABLE_EXTENSIONS=0
    # GL errors that WebGL lacks are not tracked: the program never asks for glGetError.
    -sGL_TRACK_ERRORS=0
    # SDL_WaitEvent blocks by putting the program's stack aside (see web/library.js).
    -sASYNCIFY=1 -sASYNCIFY_IMPORTS=SDL_WaitEvent
    # Asyncify instruments no call through a function pointer: the program waits only in
    # main's own, direct call of SDL_WaitEvent, and none of its indirect calls (the C
    # library's stdio hooks) can reach that wait.
    -sASYNCIFY_IGNORE_INDIRECT=1
    # No file system: the program opens no file, and writes only its one line on stderr.
    -sFILESYSTEM=0
    # A browser page only, not node or a worker.
    -sENVIRONMENT=web
    # Less of emscripten's script to load, none of it used here: the program never asks for
    # glGetString, so neither its version string nor its extensions need rewriting, and it
    # enables no extension; it reads no errno and never calls setjmp; every browser with
    # WebGL has TextDecoder; and web/start.js gives the module its canvas, onAbort and printErr
    # alone.
    -sGL_EMULATE_GLES_VERSION_STRING_FORMAT=0 -sGL_EXTENSIONS_IN_PREFIXED_FORMAT=0
    -sGL_SUPPORT_SIMPLE_ENABLE_EXTENSIONS=0 -sSUPPORT_ERRNO=0 -sSUPPORT_LONGJMP=0
    -sTEXTDECODER=2 "-sINCOMING_MODULE_JS_API=[canvas,onAbort,printErr]"
    # The module, 14 KB, compiled and started as the page's script runs, as a hand-written
    # page draws: the first frame comes in the same task, before the browser lays the page
    # out, where compiling it apart from the page would take a round of tasks, the page's
    # layout among them, before the program starts.
    -sWASM_ASYNC_COMPILATION=0
    # The page asks for a WebGL 1 context alone, once, so emscripten's guard against a browser
    # that gives a WebGL 2 context for it (and its wrapper of the canvas's getContext) is not
    # needed.
    -sGL_WORKAROUND_SAFARI_GETCONTEXT_BUG=0
    # The small allocator: the program allocates a few blocks, at start-up.
    -sMALLOC=emmalloc
    --js-library=${CMAKE_CURRENT_SOURCE_DIR}/web/library.js
    --shell-file=${CMAKE_CURRENT_SOURCE_DIR}/web/shell.html
    # The page's own script, which gives the module its canvas and says what stops the
    # program, put before emscripten's in the same script: one script for the browser to
    # run, where two would let the parser stop between them, and minified with it.
    --pre-js=${CMAKE_CURRENT_SOURCE_DIR}/web/start.js
    # The WebAssembly and the script inside the page, so that it opens from disk.
    -sSINGLE_FILE=1
    # emscripten 3.1.6's HTML minifier fails at -O2.
    -sMINIFY_HTML=0
    # The module's imports keep their names (env.glEnd), as its exports do, where emscripten
    # would shorten them to letters: the web tests' driver finds the program's calls by them
    # on the page as released. The exports are then put in place by one loop.
    -sDECLARE_ASM_MODULE_EXPORTS=0
    # The script minified by the closure compiler (named below).
    --closure=1)
set_target_properties(triangle PROPERTIES LINK_DEPENDS "${page_sources}")

# emscripten's JavaScript optimizer loads acorn, which Debian keeps among its own node modules.
# A nodejs from elsewhere (as nodesource's) does not look there, so the link is told where.
find_path(TRIANGLE_WEB_NODE_MODULES acorn/package.json PATHS /usr/share/nodejs /usr/lib/nodejs
          NO_CMAKE_FIND_ROOT_PATH REQUIRED DOC "The node modules folder that holds acorn")
# Debian's own closure compiler is too old for emscripten 3.1.6: the link uses the npm
# registry's, at the version of web/package.json, which scripts/web installs into the build
# tree (npm ci in a copy of web/), and names it to emscripten in EM_CLOSURE_COMPILER.
find_program(TRIANGLE_CLOSURE_COMPILER google-closure-compiler
             PATHS ${CMAKE_BINARY_DIR}/closure-compiler/node_modules/.bin NO_DEFAULT_PATH
             NO_CMAKE_FIND_ROOT_PATH REQUIRED
             DOC "The npm registry's google-closure-compiler, as web/package.json pins it")
set_target_properties(triangle PROPERTIES RULE_LAUNCH_LINK
                      "${CMAKE_COMMAND} -E env NODE_PATH=${TRIANGLE_WEB_NODE_MODULES} \
EM_CLOSURE_COMPILER=${TRIANGLE_CLOSURE_COMPILER}")
