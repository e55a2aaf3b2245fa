// The calls the harness observes, in one table: every watcher of the program's calls takes
// its list from here, and a test (tests/observed_api_test.cpp) checks that each wraps just
// these. An observed call is one line below; its record is in records.h.
//
// TRIANGLE_OBSERVED_CALLS lists them as X(name, observer, dll, page), each column 1 where
// that watcher wraps the call and 0 where it does not:
// - observer: the observer preloaded into the program on Linux (observer.cpp);
// - dll: the forwarding SDL.dll under Wine (wine/forwarding_sdl.cpp), which has SDL's calls
//   only, since Wine's own trace shows the GL calls; every other export of SDL.dll is
//   forwarded to the real one;
// - page: the page's driver (tests/web/driver.js), among the WebAssembly module's imports.
// CMake reads the dll and page columns from these lines as they stand (harness/CMakeLists.txt),
// so each call keeps a line of its own, spelled `X(name, 0|1, 0|1, 0|1)`.
//
// The rest of OpenGL 1.1's drawing and state calls, in TRIANGLE_OTHER_GL_CALLS below, are the
// observer's alone, which wraps each alike from its line there.
#ifndef TRIANGLE_HARNESS_OBSERVED_API_H
#define TRIANGLE_HARNESS_OBSERVED_API_H

#define TRIANGLE_OBSERVED_CALLS(X)                                                                 \
    /* The program's own calls. */                                                                 \
    X(SDL_Init, 1, 1, 1)                                                                           \
    X(SDL_WM_SetCaption, 1, 1, 1)                                                                  \
    X(SDL_GL_SetAttribute, 1, 1, 0)                                                                \
    X(SDL_SetVideoMode, 1, 1, 1)                                                                   \
    X(SDL_VideoDriverName, 1, 1, 1)                                                                \
    X(SDL_WaitEvent, 1, 1, 1)                                                                      \
    X(SDL_PushEvent, 1, 1, 1)                                                                      \
    X(SDL_GL_SwapBuffers, 1, 1, 1)                                                                 \
    X(SDL_GetError, 1, 1, 1)                                                                       \
    X(SDL_Quit, 1, 1, 1)                                                                           \
    X(fprintf, 1, 0, 0)                                                                            \
    X(__fprintf_chk, 1, 0, 0) /* fprintf, as a build with _FORTIFY_SOURCE calls it */              \
    X(glClear, 1, 0, 1)                                                                            \
    X(glBegin, 1, 0, 1)                                                                            \
    X(glColor3ub, 1, 0, 1)                                                                         \
    X(glVertex2d, 1, 0, 1)                                                                         \
    X(glEnd, 1, 0, 1)                                                                              \
    X(glFlush, 1, 0, 1)                                                                            \
    /* What a wrong program could call instead: polling, queuing, timers and delays. */            \
    X(SDL_PollEvent, 1, 1, 0)                                                                      \
    X(SDL_PeepEvents, 1, 1, 0)                                                                     \
    X(SDL_PumpEvents, 1, 1, 0)                                                                     \
    X(SDL_Delay, 1, 1, 0)                                                                          \
    X(SDL_GetTicks, 1, 1, 0)                                                                       \
    X(SDL_AddTimer, 1, 1, 0)                                                                       \
    X(SDL_RemoveTimer, 1, 1, 0)                                                                    \
    X(SDL_SetTimer, 1, 1, 0)

// Expands to its arguments where a column of the table is 1, and to nothing where it is 0:
// TRIANGLE_OBSERVED_WHEN_##column(...) inside an X.
#define TRIANGLE_OBSERVED_WHEN_1(...) __VA_ARGS__
#define TRIANGLE_OBSERVED_WHEN_0(...)

// The rest of OpenGL 1.1's drawing and state calls, as X(name, parameters, arguments): the
// other forms of glVertex and glColor, rectangles, arrays and lists, the clear colour, the
// viewport, the matrices and the switches. Their records carry the name alone. The
// parameters are spelled with GL's types, so only a file that includes GL's header, the
// observer, can expand them into code; an X that keeps the name alone works anywhere.
#define TRIANGLE_GL_FORMS_2(X, name, type) X(name, (type a, type b), (a, b))
#define TRIANGLE_GL_FORMS_3(X, name, type) X(name, (type a, type b, type c), (a, b, c))
#define TRIANGLE_GL_FORMS_4(X, name, type) X(name, (type a, type b, type c, type d), (a, b, c, d))
#define TRIANGLE_GL_FORMS_V(X, name, type) X(name, (const type *v), (v))
#define TRIANGLE_GL_VERTEX(X, suffix, type)                                                        \
    TRIANGLE_GL_FORMS_3(X, glVertex3##suffix, type)                                                \
    TRIANGLE_GL_FORMS_4(X, glVertex4##suffix, type)                                                \
    TRIANGLE_GL_FORMS_V(X, glVertex2##suffix##v, type)                                             \
    TRIANGLE_GL_FORMS_V(X, glVertex3##suffix##v, type)                                             \
    TRIANGLE_GL_FORMS_V(X, glVertex4##suffix##v, type)
#define TRIANGLE_GL_COLOR(X, suffix, type)                                                         \
    TRIANGLE_GL_FORMS_4(X, glColor4##suffix, type)                                                 \
    TRIANGLE_GL_FORMS_V(X, glColor3##suffix##v, type)                                              \
    TRIANGLE_GL_FORMS_V(X, glColor4##suffix##v, type)
#define TRIANGLE_GL_RECT(X, suffix, type)                                                          \
    TRIANGLE_GL_FORMS_4(X, glRect##suffix, type)                                                   \
    X(glRect##suffix##v, (const type *a, const type *b), (a, b))
#define TRIANGLE_OTHER_GL_CALLS(X)                                                                 \
    TRIANGLE_GL_FORMS_2(X, glVertex2s, GLshort)                                                    \
    TRIANGLE_GL_FORMS_2(X, glVertex2i, GLint)                                                      \
    TRIANGLE_GL_FORMS_2(X, glVertex2f, GLfloat)                                                    \
    TRIANGLE_GL_VERTEX(X, s, GLshort)                                                              \
    TRIANGLE_GL_VERTEX(X, i, GLint)                                                                \
    TRIANGLE_GL_VERTEX(X, f, GLfloat)                                                              \
    TRIANGLE_GL_VERTEX(X, d, GLdouble)                                                             \
    TRIANGLE_GL_FORMS_3(X, glColor3b, GLbyte)                                                      \
    TRIANGLE_GL_FORMS_3(X, glColor3s, GLshort)                                                     \
    TRIANGLE_GL_FORMS_3(X, glColor3i, GLint)                                                       \
    TRIANGLE_GL_FORMS_3(X, glColor3f, GLfloat)                                                     \
    TRIANGLE_GL_FORMS_3(X, glColor3d, GLdouble)                                                    \
    TRIANGLE_GL_FORMS_3(X, glColor3us, GLushort)                                                   \
    TRIANGLE_GL_FORMS_3(X, glColor3ui, GLuint)                                                     \
    TRIANGLE_GL_COLOR(X, b, GLbyte)                                                                \
    TRIANGLE_GL_COLOR(X, s, GLshort)                                                               \
    TRIANGLE_GL_COLOR(X, i, GLint)                                                                 \
    TRIANGLE_GL_COLOR(X, f, GLfloat)                                                               \
    TRIANGLE_GL_COLOR(X, d, GLdouble)                                                              \
    TRIANGLE_GL_COLOR(X, ub, GLubyte)                                                              \
    TRIANGLE_GL_COLOR(X, us, GLushort)                                                             \
    TRIANGLE_GL_COLOR(X, ui, GLuint)                                                               \
    TRIANGLE_GL_RECT(X, s, GLshort)                                                                \
    TRIANGLE_GL_RECT(X, i, GLint)                                                                  \
    TRIANGLE_GL_RECT(X, f, GLfloat)                                                                \
    TRIANGLE_GL_RECT(X, d, GLdouble)                                                               \
    X(glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))               \
    X(glDrawElements, (GLenum mode, GLsizei count, GLenum type, const void *indices),              \
      (mode, count, type, indices))                                                                \
    X(glArrayElement, (GLint i), (i))                                                              \
    X(glVertexPointer, (GLint size, GLenum type, GLsizei stride, const void *pointer),             \
      (size, type, stride, pointer))                                                               \
    X(glColorPointer, (GLint size, GLenum type, GLsizei stride, const void *pointer),              \
      (size, type, stride, pointer))                                                               \
    X(glEnableClientState, (GLenum array), (array))                                                \
    X(glCallList, (GLuint list), (list))                                                           \
    X(glCallLists, (GLsizei n, GLenum type, const void *lists), (n, type, lists))                  \
    X(glNewList, (GLuint list, GLenum mode), (list, mode))                                         \
    X(glEndList, (), ())                                                                           \
    X(glClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), (r, g, b, a))                \
    X(glClearDepth, (GLclampd depth), (depth))                                                     \
    X(glFinish, (), ())                                                                            \
    X(glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))        \
    X(glMatrixMode, (GLenum mode), (mode))                                                         \
    X(glLoadIdentity, (), ())                                                                      \
    X(glLoadMatrixf, (const GLfloat *m), (m))                                                      \
    X(glLoadMatrixd, (const GLdouble *m), (m))                                                     \
    X(glOrtho, (GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f),           \
      (l, r, b, t, n, f))                                                                          \
    X(glFrustum, (GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f),         \
      (l, r, b, t, n, f))                                                                          \
    X(glPushMatrix, (), ())                                                                        \
    X(glPopMatrix, (), ())                                                                         \
    TRIANGLE_GL_FORMS_3(X, glTranslatef, GLfloat)                                                  \
    TRIANGLE_GL_FORMS_3(X, glTranslated, GLdouble)                                                 \
    TRIANGLE_GL_FORMS_4(X, glRotatef, GLfloat)                                                     \
    TRIANGLE_GL_FORMS_4(X, glRotated, GLdouble)                                                    \
    TRIANGLE_GL_FORMS_3(X, glScalef, GLfloat)                                                      \
    TRIANGLE_GL_FORMS_3(X, glScaled, GLdouble)                                                     \
    X(glShadeModel, (GLenum mode), (mode))                                                         \
    X(glEnable, (GLenum capability), (capability))                                                 \
    X(glDisable, (GLenum capability), (capability))                                                \
    X(glCullFace, (GLenum mode), (mode))                                                           \
    X(glFrontFace, (GLenum mode), (mode))                                                          \
    X(glPolygonMode, (GLenum face, GLenum mode), (face, mode))                                     \
    X(glBlendFunc, (GLenum source, GLenum destination), (source, destination))                     \
    X(glDepthFunc, (GLenum function), (function))                                                  \
    X(glPointSize, (GLfloat size), (size))                                                         \
    X(glLineWidth, (GLfloat width), (width))

namespace harness
{

// The table as data, for the tests that compare each watcher with it.
struct observed_call {
    const char *name;
    bool observer, dll, page;
};

#define TRIANGLE_OBSERVED_CALL_ROW(name, observer, dll, page)                                      \
    {#name, (observer) != 0, (dll) != 0, (page) != 0},
#define TRIANGLE_OTHER_GL_CALL_ROW(name, parameters, arguments) {#name, true, false, false},
inline constexpr observed_call observed_calls[] = {
    TRIANGLE_OBSERVED_CALLS(TRIANGLE_OBSERVED_CALL_ROW) // the table above
    TRIANGLE_OTHER_GL_CALLS(TRIANGLE_OTHER_GL_CALL_ROW) // the rest of OpenGL 1.1
};
#undef TRIANGLE_OBSERVED_CALL_ROW
#undef TRIANGLE_OTHER_GL_CALL_ROW

} // namespace harness

#endif
