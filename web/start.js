// The page's side of the module, run with the program's script, before it (--pre-js): it
// gives the module its canvas, and says in words, on the page, why the triangle cannot be
// drawn when WebGL cannot start, or what stopped the program.
(function() {
  var canvas = document.getElementById('canvas');
  var problem = document.getElementById('problem');
  function say(text) {
    if (problem.hidden) {
      problem.textContent = text;
      problem.hidden = false;
    }
  }
  var cannotDraw = 'This browser could not start WebGL, so the triangle cannot be drawn';
  if (typeof WebGLRenderingContext === 'undefined') {
    say(cannotDraw + ': it has no WebGL.');
  }
  canvas.addEventListener('webglcontextcreationerror', function(event) {
    say(cannotDraw + (event.statusMessage ? ': ' + event.statusMessage : '.'));
  });
  // Anything else that stops the program is said too, in the browser's own words.
  window.addEventListener('error', function(event) {
    say('The program stopped: ' + event.message);
  });
  window.addEventListener('unhandledrejection', function(event) {
    say('The program stopped: ' + event.reason);
  });
  // emscripten's OpenGL emulation says on every load, in two warnings, that it is an emulation
  // (docs/web.md): nothing the page's reader can act on, and each line costs the start a few
  // milliseconds more where the browser's developer tools listen. Every other line, the
  // program's stderr among them, goes to the console as emscripten's own printErr sends it.
  Module['printErr'] = function(text) {
    if (!/^WARNING: using emscripten GL /.test(text)) {
      console.warn(text);
    }
  };
  Module['canvas'] = canvas;
  Module['onAbort'] = function(what) {
    say('The program stopped: ' + what);
  };
})();
