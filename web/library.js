// The two calls of the program that emscripten's SDL 1.2 and its OpenGL emulation lack, and
// the pieces of emscripten's that cost a frame more than it needs (its glFlush, SDL's layout
// read for each pointer event, and the emulation's buffers, texture units and vertex
// pointers), linked into the page with --js-library.
mergeInto(LibraryManager.library, {
  // The legacy OpenGL emulation has glVertex2f but no glVertex2d. It keeps its vertices as
  // floats, so the doubles the program draws with are handed on as they are.
  glVertex2d__deps: ['glVertex2f', '$GL', '$Browser', '$GLImmediate'],
  glVertex2d: function(x, y) {
    _glVertex2f(x, y);
  },
  // Set up with the library, before the program starts, for the emulation's WebGL context:
  // - One temporary vertex buffer of each size, where the emulation keeps a ring of 64 and takes
  //   the next for each glEnd, binding it anew. The ring spares a GPU a wait on a buffer that
  //   an earlier draw still reads; WebGL orders a frame's upload after the last frame's draw
  //   anyway, and the triangle's one buffer is bound once, not once a frame.
  // - One texture unit, where the emulation keeps the context's count and at least 28, and
  //   goes through each of them for every glEnd and in the shader it makes: the program draws
  //   with no texture. emscripten means Module.GL_MAX_TEXTURE_IMAGE_UNITS to set the count,
  //   but 3.1.6 takes the larger of it and 28, so the count is set again once its set-up has
  //   run (this callback runs after the emulation's own).
  // - The emulation sets both vertex attributes' pointers for each glEnd, though the buffer
  //   and the layout are the same each frame: a pointer the same as the one last set is not
  //   set again, unless a buffer was bound since (any bindBuffer forgets the pointers set).
  //   Every WebGL call of the page's goes through GLctx, so these wrappers see them all.
  glVertex2d__postset: 'GL.numTempVertexBuffersPerSize = 1;' +
    'Browser.moduleContextCreatedCallbacks.push(function() {' +
    '  var gl = GLctx, bind = gl.bindBuffer, point = gl.vertexAttribPointer, pointers = [];' +
    '  GLImmediate.TexEnvJIT.init(gl, 1);' +
    '  GLImmediate.MAX_TEXTURES = 1;' +
    '  GLImmediate.NUM_ATTRIBUTES = GLImmediate.clientAttributes.length = 4;' +
    '  gl.bindBuffer = function() {' +
    '    pointers = [];' +
    '    bind.apply(gl, arguments);' +
    '  };' +
    '  gl.vertexAttribPointer = function(index) {' +
    '    var pointer = [].join.call(arguments);' +
    '    if (pointers[index] != pointer) {' +
    '      pointers[index] = pointer;' +
    '      point.apply(gl, arguments);' +
    '    }' +
    '  };' +
    '});',

  // Replaces emscripten's glFlush, which calls WebGL's flush: WebGL sends its commands on by
  // itself once the script gives control back to the browser, as the page does after every
  // frame, so asking for it costs a call each frame and gains nothing. The program still
  // calls glFlush, where the tests see it.
  glFlush: function() {},

  // emscripten's SDL has no SDL_WaitEvent, since a page must never block. Built with Asyncify
  // (and this function among ASYNCIFY_IMPORTS), the program's stack is put aside while no
  // event is queued, and control goes back to the browser. SDL's own listeners queue each
  // event the browser delivers, then call SDL.flushEventsToHandler; that call is what wakes
  // the waiting program here. So the page runs nothing while idle: no timer, no polling.
  SDL_WaitEvent__deps: ['$SDL', '$Asyncify', '$Browser'],
  SDL_WaitEvent: function(event) {
    return Asyncify.handleSleep(function(wakeUp) {
      // Like SDL_WaitEvent itself, a null event only asks whether one is queued.
      function take() {
        return event ? SDL.pollEvent(event) : SDL.events.length > 0;
      }
      if (take()) {
        wakeUp(1);
        return;
      }
      if (!SDL.wakesWaitingProgram) {
        var flush = SDL.flushEventsToHandler;
        SDL.flushEventsToHandler = function() {
          flush();
          var waiting = SDL.waitingProgram;
          if (waiting && waiting.take()) {
            SDL.waitingProgram = null;
            waiting.wakeUp(1);
          }
        };
        SDL.wakesWaitingProgram = true;
        // Replaces emscripten's Browser.calculateMouseEvent for the pointer's moves and
        // buttons: it read the canvas's rectangle and the page's scroll, two layout reads, for
        // every pointer event SDL takes. The canvas keeps its place until the window is resized
        // or something scrolls, so its rectangle is kept until then; the pointer's place in the
        // viewport (clientX) then gives the same coordinates as its place on the page (pageX)
        // less the scroll. Touch events, and the moves and buttons that SDL makes of them, and
        // a locked pointer still go to emscripten's.
        var calculate = Browser.calculateMouseEvent;
        var rectangle = null;
        var moved = function() {
          rectangle = null;
        };
        window.addEventListener('resize', moved);
        window.addEventListener('scroll', moved, true);
        Browser.calculateMouseEvent = function(event) {
          if (Browser.pointerLock || !(event instanceof MouseEvent)) {
            calculate(event);
            return;
          }
          var canvas = Module['canvas'];
          rectangle = rectangle || canvas.getBoundingClientRect();
          var x = (event.clientX - rectangle.left) * (canvas.width / rectangle.width);
          var y = (event.clientY - rectangle.top) * (canvas.height / rectangle.height);
          Browser.mouseMovementX = x - Browser.mouseX;
          Browser.mouseMovementY = y - Browser.mouseY;
          Browser.mouseX = x;
          Browser.mouseY = y;
        };
      }
      SDL.waitingProgram = {take: take, wakeUp: wakeUp};
    });
  },
});
