// triangle: opens the OpenGL window and draws one frame for every event SDL delivers,
// until the window is closed.
#include "draw_frame.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char *argv[])
{
    (void)argc;
    (void)argv;

    const char *const caption = "Mon premier programme OpenGL !";
    // A failed step and its details, reported once SDL has been shut down.
    const char *failure = nullptr;
    char details[512] = "";

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        failure = "cannot start SDL's video subsystem";
        std::snprintf(details, sizeof details, "%s", SDL_GetError());
    } else {
        SDL_WM_SetCaption(caption, nullptr);
        if (SDL_SetVideoMode(640, 480, 32, SDL_OPENGL) == nullptr) {
            failure = "cannot open the OpenGL window";
            std::snprintf(details, sizeof details, "%s", SDL_GetError());
        } else {
            // With no display to reach, SDL can fall back to a driver that shows nothing,
            // and a window nobody sees can never be closed. Why SDL chose it is not known
            // here, so the line names only the choice.
            char driver[32] = "";
            SDL_VideoDriverName(driver, sizeof driver);
            if (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
                failure = "no display to show the window on";
                std::snprintf(details, sizeof details,
                              "SDL chose its \"%s\" video driver, which shows no window", driver);
            }
        }
    }

    if (failure == nullptr) {
        // The first frame is asked for here rather than left to the runtime: SDL 1.2 on SDL3
        // drops the new window's exposure, and the window would stay black until input.
        SDL_Event event{};
        event.type = SDL_VIDEOEXPOSE;
        SDL_PushEvent(&event);
        bool running = true;
        while (running) {
            if (SDL_WaitEvent(&event) == 0) {
                failure = "cannot wait for the next event";
                std::snprintf(details, sizeof details, "%s", SDL_GetError());
                break;
            }
            if (event.type == SDL_QUIT) {
                running = false;
            }
            draw_frame();
        }
    }

    // SDL_Quit comes before the message: a terminal video driver holds the terminal until then.
    SDL_Quit();
    if (failure != nullptr) {
        std::fprintf(stderr, "triangle: %s: %s\n", failure, details);
#ifdef _WIN32
        // Started from Explorer, this GUI program has no console and no standard error stream,
        // so the line reaches no one: a message box shows it too. From a terminal, or with the
        // stream redirected, the line alone is enough.
        const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
        if (GetConsoleWindow() == nullptr && (errors == nullptr || errors == INVALID_HANDLE_VALUE ||
                                              GetFileType(errors) == FILE_TYPE_UNKNOWN)) {
            char line[600];
            std::snprintf(line, sizeof line, "triangle: %s: %s", failure, details);
            MessageBoxA(nullptr, line, caption, MB_OK | MB_ICONERROR);
        }
#endif
        return 1;
    }
    return 0;
}
