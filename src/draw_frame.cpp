// draw_frame: the whole scene, one smoothly shaded triangle on black, drawn from nothing.
#include "draw_frame.h"

#include <GL/gl.h>
#include <SDL.h>

void draw_frame()
{
    struct vertex {
        GLubyte red, green, blue;
        GLdouble x, y;
    };
    // Positions are normalized device coordinates: the context's matrices are never changed.
    static const vertex triangle[] = {
        {255, 0, 0, -0.75, -0.75}, // red, lower left
        {0, 255, 0, 0.0, 0.75},    // green, top centre
        {0, 0, 255, 0.75, -0.75},  // blue, lower right
    };

    // The context's initial state does the rest: black clear colour, full-window
    // viewport, smooth shading, no culling.
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_TRIANGLES);
    for (const vertex &corner : triangle) {
        glColor3ub(corner.red, corner.green, corner.blue);
        glVertex2d(corner.x, corner.y);
    }
    glEnd();
    glFlush();
    SDL_GL_SwapBuffers();
}
