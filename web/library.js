// The two calls of the program that emscripten's SDL 1.2 and its OpenGL emulation lack, the
// pieces of emscripten's that cost a frame more than it needs (its glFlush and glColor3ub,
// SDL's layout read for each pointer event, Asyncify's sleep and its wrappers of every export,
// and the emulation's buffers, texture units and vertex pointers), and those of its start that
// the program has no use for (its decoding of the module, SDL's unload listener, and most of
// the emulation's matrix library), linked into the page with --js-library.

// What the OpenGL emulation's own code does with matrices, done as emscripten's copy of gl-matrix
// does it: a 4x4 matrix made (or copied), set to the identity, inverted and transposed, and its
// upper 3x3 taken. It replaces that copy, which is a sixth of the page's script and is parsed at
// every load, as the emulation's matrix library: the rest of it serves only OpenGL calls that the
// program never makes (glOrtho, glRotate, glMultMatrix and the like), which are not linked.
function triangleMatrices() {
  var mat4 = {
    create: function(mat) {
      var dest = new Float32Array(16);
      if (mat) {
        dest.set(mat);
      }
      return dest;
    },
    identity: function(dest) {
      dest = dest || mat4.create();
      for (var i = 0; i < 16; i++) {
        dest[i] = i % 5 ? 0 : 1;
      }
      return dest;
    },
    transpose: function(mat, dest) {
      var from = mat4.create(mat);
      dest = dest || mat;
      for (var i = 0; i < 16; i++) {
        dest[i] = from[(i & 3) * 4 + (i >> 2)];
      }
      return dest;
    },
    // gl-matrix's own sums, so that the results are the same to the last bit.
    inverse: function(mat, dest) {
      dest = dest || mat;
      var a00 = mat[0], a01 = mat[1], a02 = mat[2], a03 = mat[3], a10 = mat[4], a11 = mat[5],
          a12 = mat[6], a13 = mat[7], a20 = mat[8], a21 = mat[9], a22 = mat[10], a23 = mat[11],
          a30 = mat[12], a31 = mat[13], a32 = mat[14], a33 = mat[15];
      var b00 = a00 * a11 - a01 * a10, b01 = a00 * a12 - a02 * a10, b02 = a00 * a13 - a03 * a10,
          b03 = a01 * a12 - a02 * a11, b04 = a01 * a13 - a03 * a11, b05 = a02 * a13 - a03 * a12,
          b06 = a20 * a31 - a21 * a30, b07 = a20 * a32 - a22 * a30, b08 = a20 * a33 - a23 * a30,
          b09 = a21 * a32 - a22 * a31, b10 = a21 * a33 - a23 * a31, b11 = a22 * a33 - a23 * a32;
      var d = b00 * b11 - b01 * b10 + b02 * b09 + b03 * b08 - b04 * b07 + b05 * b06;
      if (!d) {
        return null;
      }
      var invDet = 1 / d;
      dest[0] = (a11 * b11 - a12 * b10 + a13 * b09) * invDet;
      dest[1] = (-a01 * b11 + a02 * b10 - a03 * b09) * invDet;
      dest[2] = (a31 * b05 - a32 * b04 + a33 * b03) * invDet;
      dest[3] = (-a21 * b05 + a22 * b04 - a23 * b03) * invDet;
      dest[4] = (-a10 * b11 + a12 * b08 - a13 * b07) * invDet;
      dest[5] = (a00 * b11 - a02 * b08 + a03 * b07) * invDet;
      dest[6] = (-a30 * b05 + a32 * b02 - a33 * b01) * invDet;
      dest[7] = (a20 * b05 - a22 * b02 + a23 * b01) * invDet;
      dest[8] = (a10 * b10 - a11 * b08 + a13 * b06) * invDet;
      dest[9] = (-a00 * b10 + a01 * b08 - a03 * b06) * invDet;
      dest[10] = (a30 * b04 - a31 * b02 + a33 * b00) * invDet;
      dest[11] = (-a20 * b04 + a21 * b02 - a23 * b00) * invDet;
      dest[12] = (-a10 * b09 + a11 * b07 - a12 * b06) * invDet;
      dest[13] = (a00 * b09 - a01 * b07 + a02 * b06) * invDet;
      dest[14] = (-a30 * b03 + a31 * b01 - a32 * b00) * invDet;
      dest[15] = (a20 * b03 - a21 * b01 + a22 * b00) * invDet;
      return dest;
    },
    toMat3: function(mat, dest) {
      dest = dest || new Float32Array(9);
      for (var i = 0; i < 9; i++) {
        dest[i] = mat[i + (i / 3 | 0)];
      }
      return dest;
    },
  };
  return {mat4: mat4};
}

mergeInto(LibraryManager.library, {
  // emscripten's emulation takes its matrix library from gl-matrix here (see above).
  $GLImmediateSetup__deps: ['$GLImmediate', function() {
    return 'GLImmediate.matrixLib = (' + triangleMatrices + ')();\n';
  }],

  // The legacy OpenGL emulation has glVertex2f but no glVertex2d. It keeps its vertices as
  // floats, so the doubles the program draws with are stored as glVertex2f stores its own:
  // the point, then 0 and 1 for z and w, and the vertex's position as one of the frame's
  // components. Written out here rather than handed on, for one call less for each vertex.
  glVertex2d__deps: ['$GL', '$GLEmulation', '$Browser', '$GLImmediate', '$wasmFromBase64'],
  glVertex2d: function(x, y) {
    var data = GLImmediate.vertexData;
    var at = GLImmediate.vertexCounter;
    data[at] = x;
    data[at + 1] = y;
    data[at + 2] = 0;
    data[at + 3] = 1;
    GLImmediate.vertexCounter = at + 4;
    GLImmediate.addRendererComponent(GLImmediate.VERTEX, 4, 0x1406 /* GL_FLOAT */);
  },
  // Replaces emscripten's glColor3ub, which hands the colour to glColor4ub, and that to
  // glColor4f, each component divided by 255, clamped to [0, 1] and multiplied by 255 again on
  // its way into the vertex: three calls and a dozen sums for each vertex, to store the same
  // bytes (for every byte, b / 255 * 255 is b again). Between glBegin and glEnd it stores them
  // as glColor4f does, with 255 for alpha; elsewhere it is emscripten's glColor4ub.
  glColor3ub__deps: ['glColor4ub', '$GLImmediate'],
  glColor3ub: function(r, g, b) {
    if (GLImmediate.mode < 0) {
      _glColor4ub(r, g, b, 255);
      return;
    }
    var bytes = GLImmediate.vertexDataU8;
    var at = GLImmediate.vertexCounter << 2;
    bytes[at] = r;
    bytes[at + 1] = g;
    bytes[at + 2] = b;
    bytes[at + 3] = 255;
    GLImmediate.vertexCounter++;
    GLImmediate.addRendererComponent(GLImmediate.COLOR, 4, 0x1401 /* GL_UNSIGNED_BYTE */);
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
  // - No clip plane and no light, where the emulation keeps 6 and 8: it goes through each of
  //   them for every glEnd, to find the shader for the clip planes and lights enabled, and in
  //   every shader it makes looks up their uniforms, one for each clip plane and four for each
  //   light. The program enables none (its shader has none of those uniforms), and none of the
  //   calls that would enable one, nor glGetIntegerv, is linked into the page.
  // - The emulation sets both vertex attributes' pointers for each glEnd, though the buffer
  //   and the layout are the same each frame: a pointer the same as the one last set is not
  //   set again, unless a buffer was bound since (any bindBuffer forgets the pointers set).
  //   Every WebGL call of the page's goes through GLctx, so these wrappers see them all.
  glVertex2d__postset: 'GL.numTempVertexBuffersPerSize = 1;' +
    'Browser.moduleContextCreatedCallbacks.push(function() {' +
    '  var gl = GLctx, bind = gl.bindBuffer, point = gl.vertexAttribPointer, pointers = [];' +
    '  GLImmediate.TexEnvJIT.init(gl, 1);' +
    '  GLImmediate.MAX_TEXTURES = 1;' +
    '  GLEmulation.MAX_CLIP_PLANES = GLEmulation.MAX_LIGHTS = 0;' +
    '  GLImmediate.NUM_ATTRIBUTES = GLImmediate.clientAttributes.length = 4;' +
    '  gl.bindBuffer = function() {' +
    '    pointers = [];' +
    '    bind.apply(gl, arguments);' +
    '  };' +
    '  gl.vertexAttribPointer = function(index, size, type, normalized, stride, offset) {' +
    '    var set = pointers[index];' +
    '    if (!set || set[0] !== size || set[1] !== type || set[2] !== normalized ||' +
    '        set[3] !== stride || set[4] !== offset) {' +
    '      pointers[index] = [size, type, normalized, stride, offset];' +
    '      point.call(gl, index, size, type, normalized, stride, offset);' +
    '    }' +
    '  };' +
    '});',

  // The module's bytes, decoded by the browser from the base64 that the page carries them in,
  // where the browser can (Uint8Array.fromBase64): emscripten's own decoding, which it then
  // skips, goes through them a character at a time in JavaScript, and takes milliseconds of
  // the start, before the program runs. Set up before the module is compiled.
  $wasmFromBase64: function() {
    if (Uint8Array['fromBase64']) {
      wasmBinary = Uint8Array['fromBase64'](wasmBinaryFile.slice(wasmBinaryFile.indexOf(',') + 1));
    }
  },
  $wasmFromBase64__postset: 'wasmFromBase64();',

  // Replaces emscripten's glFlush, which calls WebGL's flush: WebGL sends its commands on by
  // itself once the script gives control back to the browser, as the page does after every
  // frame, so asking for it costs a call each frame and gains nothing. The program still
  // calls glFlush, where the tests see it.
  glFlush: function() {},

  // emscripten's SDL_Init, less its listener of the page's unload, which it turns into SDL_QUIT
  // only for a program on emscripten's own main loop, and this one has none: the listener does
  // nothing here, and Chromium, where the event is deprecated, takes about a millisecond to add
  // it.
  $emscriptenSDLInit: LibraryManager.library.SDL_Init,
  $emscriptenSDLInit__deps: LibraryManager.library.SDL_Init__deps,
  SDL_Init__deps: ['$emscriptenSDLInit'],
  SDL_Init: function(flags) {
    var listen = window.addEventListener;
    window.addEventListener = function(type) {
      if (type != 'unload') {
        listen.apply(window, arguments);
      }
    };
    try {
      return emscriptenSDLInit(flags);
    } finally {
      window.addEventListener = listen;
    }
  },

  // emscripten's Asyncify wraps every export of the module, to know which one the stack was
  // put aside from, and to stop the unwinding once that one has returned: a wrapper that each
  // of Asyncify's own four calls of a wait and a wake-up goes through too. Only main can reach
  // the wait, so only main is wrapped; the others (the allocator's, the C library's and
  // Asyncify's own) cannot unwind, and go to the module as they are.
  SDL_WaitEvent__postset: 'var asyncifyInstrument = Asyncify.instrumentWasmExports;' +
    'Asyncify.instrumentWasmExports = function(exports) {' +
    '  var all = Object.assign({}, exports);' +
    '  all["main"] = asyncifyInstrument({"main": exports["main"]})["main"];' +
    '  return all;' +
    '};',

  // emscripten's SDL has no SDL_WaitEvent, since a page must never block. Built with Asyncify
  // (and this function among ASYNCIFY_IMPORTS), the program's stack is put aside while no
  // event is queued, and control goes back to the browser. SDL's own listeners queue each
  // event the browser delivers, then call SDL.flushEventsToHandler; that call is what wakes
  // the waiting program here. So the page runs nothing while idle: no timer, no polling.
  // The stack is put aside and brought back here rather than by emscripten's
  // Asyncify.handleSleep, which allocates the 4 KB block it keeps the stack in and frees it
  // again at every wait, two calls into the module, and makes five closures, where the program
  // sleeps and wakes once a frame, always in this one wait: here the block is allocated at the
  // first wait and kept. What is left to emscripten's Asyncify is main's wrapper, which stops
  // the unwinding once main has returned, and Asyncify.doRewind, which enters main again.
  SDL_WaitEvent__deps: ['$SDL', '$Asyncify', '$Browser', 'malloc'],
  SDL_WaitEvent: function(event) {
    // Entered again as main is brought back: the event was taken before the wake-up.
    if (Asyncify.state === Asyncify.State.Rewinding) {
      Asyncify.state = Asyncify.State.Normal;
      Module['_asyncify_stop_rewind']();
      Asyncify.currData = null;
      return 1;
    }
    // Like SDL_WaitEvent itself, a null event only asks whether one is queued.
    if (event ? SDL.pollEvent(event) : SDL.events.length > 0) {
      return 1;
    }
    if (!SDL.waitData) {
      // Asyncify's block: where the stack goes, its end, and the function to enter again
      // (main, the export the wait was reached from), then the stack itself.
      SDL.waitData = _malloc(12 + Asyncify.StackSize);
      Asyncify.setDataRewindFunc(SDL.waitData);
      var flush = SDL.flushEventsToHandler;
      SDL.flushEventsToHandler = function() {
        flush();
        var waiting = SDL.waitingFor;
        if (waiting !== undefined && (waiting ? SDL.pollEvent(waiting) : SDL.events.length > 0)) {
          SDL.waitingFor = undefined;
          Asyncify.state = Asyncify.State.Rewinding;
          Module['_asyncify_start_rewind'](SDL.waitData);
          Asyncify.doRewind(SDL.waitData);
        }
      };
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
    Asyncify.setDataHeader(SDL.waitData, SDL.waitData + 12, Asyncify.StackSize);
    Asyncify.currData = SDL.waitData;
    Asyncify.state = Asyncify.State.Unwinding;
    SDL.waitingFor = event;
    Module['_asyncify_start_unwind'](SDL.waitData);
    return 0;
  },
});
