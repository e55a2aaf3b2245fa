// draw_frame: draws and presents one frame of the triangle into the open OpenGL window.
#ifndef TRIANGLE_DRAW_FRAME_H
#define TRIANGLE_DRAW_FRAME_H

// Needs the window opened by main, with its OpenGL context current on this thread.
void draw_frame();

#endif
