// The calls the harness observes, in one table: every watcher of the program's calls takes
// its list and its wrappers from here, and a test (tests/observed_api_test.cpp) checks that
// each wraps just these. An observed call is one line below; its record is in records.h.
//
// TRIANGLE_OBSERVED_CALLS lists them as X(name, result, (parameters), dll, page): the call's
// C declaration, spelled with SDL's and GL's types, and two columns, each 1 where that
// watcher wraps the call and 0 where it does not. The observer preloaded into the program on
// Linux (observer.cpp) wraps every call of the table;
// - dll: the forwarding SDL.dll under Wine (wine/forwarding_sdl.cpp), which has SDL's calls
//   only, since Wine's own trace shows the GL calls; every other export of SDL.dll is
//   forwarded to the real one;
// - page: the page's driver (tests/web/driver.js), among the WebAssembly module's imports.
//
// The build writes each watcher's wrappers from this table and records.h (see
// cmake/observed-api.cmake): a wrapper forwards the call and logs the call's record, the one
// row of records.h named after it, each field from the parameter of its name, `result` from
// what the call returned, and any other from the first pointer parameter, as the watcher's
// function PARAMETER_FIELD(PARAMETER) reads it (event_type(event)). A field is written as its
// conversion says: %d, %u and %.17g as numbers, %s as a quoted text for a char pointer (or
// NULL), and for any other pointer as its type's name (SDL_Surface * as surface, SDL_TimerID
// as timer) or NULL. A call that does more, or has no one record, is written by hand in each
// watcher that wraps it, which says so with WRITTEN_HERE_name (or, in driver.js, in its own
// wrappers).
//
// The rest of OpenGL 1.1's drawing and state calls, in TRIANGLE_OTHER_GL_CALLS below, have
// records that carry the name alone, and no wrapper of their own anywhere.
#ifndef TRIANGLE_HARNESS_OBSERVED_API_H
#define TRIANGLE_HARNESS_OBSERVED_API_H

// clang-format off
#define TRIANGLE_OBSERVED_CALLS(X)                                                                 \
    /* The program's own calls. */                                                                 \
    X(SDL_Init, int, (Uint32 flags), 1, 1)                                                         \
    X(SDL_WM_SetCaption, void, (const char *title, const char *icon), 1, 1)                        \
    X(SDL_GL_SetAttribute, int, (SDL_GLattr attribute, int value), 1, 0)                           \
    X(SDL_SetVideoMode, SDL_Surface *, (int width, int height, int bpp, Uint32 flags), 1, 1)       \
    X(SDL_VideoDriverName, char *, (char *namebuf, int maxlen), 1, 1)                              \
    X(SDL_WaitEvent, int, (SDL_Event *event), 1, 1)                                                \
    X(SDL_PushEvent, int, (SDL_Event *event), 1, 1)                                                \
    X(SDL_GL_SwapBuffers, void, (), 1, 1)                                                          \
    X(SDL_GetError, char *, (), 1, 1)                                                              \
    X(SDL_Quit, void, (), 1, 1)                                                                    \
    X(fprintf, int, (FILE *stream, const char *format, ...), 0, 0)                                 \
    /* fprintf, as a build with _FORTIFY_SOURCE calls it */                                        \
    X(__fprintf_chk, int, (FILE *stream, int flag, const char *format, ...), 0, 0)                 \
    X(glClear, void, (GLbitfield mask), 0, 1)                                                      \
    X(glBegin, void, (GLenum mode), 0, 1)                                                          \
    X(glColor3ub, void, (GLubyte red, GLubyte green, GLubyte blue), 0, 1)                          \
    X(glVertex2d, void, (GLdouble x, GLdouble y), 0, 1)                                            \
    X(glEnd, void, (), 0, 1)                                                                       \
    X(glFlush, void, (), 0, 1)                                                                     \
    /* What a wrong program could call instead: polling, queuing, timers and delays. */            \
    X(SDL_PollEvent, int, (SDL_Event *event), 1, 0)                                                \
    X(SDL_PeepEvents, int, (SDL_Event *events, int count, SDL_eventaction action, Uint32 mask), 1, 0) \
    X(SDL_PumpEvents, void, (), 1, 0)                                                              \
    X(SDL_Delay, void, (Uint32 milliseconds), 1, 0)                                                \
    X(SDL_GetTicks, Uint32, (), 1, 0)                                                              \
    X(SDL_AddTimer, SDL_TimerID, (Uint32 interval, SDL_NewTimerCallback callback, void *parameter), 1, 0) \
    X(SDL_RemoveTimer, SDL_bool, (SDL_TimerID timer), 1, 0)                                        \
    X(SDL_SetTimer, int, (Uint32 interval, SDL_TimerCallback callback), 1, 0)
// clang-format on

// The rest of OpenGL 1.1's drawing and state calls, as X(name, parameters, arguments): the
// other forms of glVertex and glColor, rectangles, arrays and lists, the clear colour, the
// viewport, the matrices and the switches. The observer and the page wrap each alike, and
// their records carry the name alone; under Wine, its trace shows them. The parameters are
// spelled with GL's types, so only a file that includes GL's header, the observer, can
// expand them into code; an X that keeps the name alone works anywhere.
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

// The table as data, for the tests that compare each watcher with it. The observer wraps
// every call.
struct observed_call {
    const char *name;
    bool dll, page;
};

#define TRIANGLE_OBSERVED_CALL_ROW(name, result, parameters, dll, page)                            \
    {#name, (dll) != 0, (page) != 0},
#define TRIANGLE_OTHER_GL_CALL_ROW(name, parameters, arguments) {#name, false, true},
inline constexpr observed_call observed_calls[] = {
    TRIANGLE_OBSERVED_CALLS(TRIANGLE_OBSERVED_CALL_ROW) // the table above
    TRIANGLE_OTHER_GL_CALLS(TRIANGLE_OTHER_GL_CALL_ROW) // the rest of OpenGL 1.1
};
#undef TRIANGLE_OBSERVED_CALL_ROW
#undef TRIANGLE_OTHER_GL_CALL_ROW

} // namespace harness

#endif
