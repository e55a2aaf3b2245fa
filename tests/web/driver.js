// Runs the page in Chromium or Firefox, gives it real input through WebDriver BiDi and keeps
// what the program did there, for the web tests. It writes:
// - where TRIANGLE_OBSERVER_LOG names, as the observer does on Linux (else calls.log in the
//   output folder): the program's own SDL and GL calls, caught where the WebAssembly module
//   imports them, as the records of harness/records.h that the observer writes on Linux
//   (event types as SDL 1.2 numbers them), so that the harness reads them as any trace,
//   with a note of what each delivered key, button and motion event held after its record;
// - facts, into the output folder: one a line, as NAME VALUE:
//     browser NAME VERSION;
//     title TEXT, canvas WIDTH HEIGHT (its drawing buffer), shown WIDTH HEIGHT (its size on
//       the page), about TEXT and message TEXT (the page's two lines, empty while not
//       shown), wrapped NAMES (the imports it caught), wraps NAMES (the calls it has a
//       wrapper for);
//     step EVENTS_BEFORE EVENTS_AFTER CALLS_BEFORE CALLS_AFTER TIMERS_SET TIMERS_RUN STEP,
//       for each step taken: the program's events and calls so far, before and after it,
//       and the timers the page asked for and ran meanwhile;
//     console TYPE: TEXT and exception TEXT, as the page logged them; problem TEXT, why the
//       run stopped early;
//     unsent N, a key of the single actions (by its number) that WebDriver cannot send;
//     keycode N NAME, the key numbered N in the single actions, with an actions step;
//     failed EVENTS_BEFORE STEP, a step of single actions that the page did not take in, with the program's events before it;
// - NAME.png for each capture step, into the output folder: the canvas, as the page shows it.
//
//   node driver.js --browser chromium|firefox --executable PATH --page FILE --calls FILE
//                  --out DIR [--no-webgl] [STEP]...
//
// --calls names the calls to wrap and their wrappers, as the build writes them from
// harness/observed_api.h and harness/records.h (observed-api/observed-page.js in the build
// tree, an expression that gives them); the calls that do more than log their record have
// their wrappers here as well. A call there with no wrapper stops the run.
//
// Chromium runs headless. Firefox runs on the X display that DISPLAY names, since headless
// it finds no OpenGL for WebGL. --no-webgl starts either with WebGL turned off.
// It loads the page from disk and waits, without input, until the program has had its first
// event and sleeps in its wait again. Then it takes the steps in order, each followed by a
// wait until the page has had all the input sent and the program sleeps in its wait again:
//   move N        N pointer moves over the canvas, each to a new place
//   key NAME      presses and releases a key ("a", "Escape" or "Enter")
//   click         presses and releases the left button where the pointer is
//   idle MS       gives no input for MS milliseconds
//   capture NAME  saves the canvas as NAME.png
//   actions FILE  single actions, a step for each line of FILE, which holds them in the
//                 words of harness/input.h's replays (see single_actions); a step's wait is
//                 for the page to have had its moves to a mark, which the line holds itself
// A wait in vain, an exception in the page or the program's end stops the run. The exit
// status is 0 when every step was taken, 1 otherwise.
'use strict';

const puppeteer = require('puppeteer-core');
const fs = require('fs');
const path = require('path');

const wait_limit_ms = 10000;
// The whole run's limit, within the tests' own; past it, the browser is killed.
const run_limit_ms = 75000;

// The WebAssembly module's imports of the observed calls (the --calls list) are emscripten's
// own, of the module "env". The page is built with its import names kept (web/page.cmake), so
// the driver finds each call by module and field, as env.glEnd, on the page as released,
// minified or not.
const import_module = 'env';

// What runs in the page before its own scripts: it wraps the program's imports that
// `observed` names, of `module`, as the WebAssembly module receives them, Asyncify's exports that put the
// program's stack aside and bring it back, and every timer the page could set. It reads the
// program's memory itself, since a minified page keeps none of emscripten's helpers where a
// script could find them.
function instrument(observed, module) {
  const program = {
    records: [],  // [performance.now(), record]
    events: 0,    // events SDL_WaitEvent delivered
    input: 0,     // input events the page had
    marks: 0,     // pointer moves the page had to either of the two marks
    asleep: false,
    ended: false,  // it called SDL_Quit
    sleepers: [],
    wrapped: [],
    wraps: [],      // the calls it has a wrapper for
    unwrapped: [],  // those it has none for
    timers: {set: 0, fired: 0},
  };
  window.__triangle = program;
  const record = (text) => program.records.push([performance.now(), text]);

  let memory;  // the module's own, exported as "memory"
  const u32 = (pointer) => new Uint32Array(memory.buffer)[pointer >> 2];
  const c_string = (pointer) => {
    const bytes = new Uint8Array(memory.buffer);
    let end = pointer;
    while (bytes[end]) {
      ++end;
    }
    return new TextDecoder().decode(bytes.subarray(pointer, end));
  };
  // emscripten's SDL numbers its event types as SDL2 does; the records use SDL 1.2's, as
  // the observer does. Types that SDL 1.2 has not, as the touch events, keep their number.
  const sdl12_type = {
    0x100: 12, 0x300: 2, 0x301: 3, 0x400: 4, 0x401: 5, 0x402: 6, 0x7000: 1, 0x7001: 16, 0x7002: 17,
    0x200: 1, // its window events are focus and visibility, SDL 1.2's SDL_ACTIVEEVENT
  };
  const i32 = (pointer) => new Int32Array(memory.buffer)[pointer >> 2];
  const u16 = (pointer) => new Uint16Array(memory.buffer)[pointer >> 1];
  const u8 = (pointer) => new Uint8Array(memory.buffer)[pointer];
  // What a delivered key, button or motion event holds, as a note after its record.
  // emscripten's SDL fills its events in SDL2's layout (library_sdl.js's makeCEvent, at these
  // offsets in the page as built): a key's state at byte 8, its scancode, symbol and modifiers
  // at 12, 16 and 20; a button's number and state at 16 and 17 and its place at 20 and 24; a
  // motion's buttons held (a mask of the DOM's button numbers) at 16 and its place at 20 and 24.
  const input_note = (pointer) => {
    const type = u32(pointer);
    if (type === 0x300 || type === 0x301) {
      return `note key ${u8(pointer + 8)} ${i32(pointer + 16)} ${i32(pointer + 12)} ` +
             `${u16(pointer + 20)}`;
    }
    if (type === 0x401 || type === 0x402) {
      return `note button ${u8(pointer + 17)} ${u8(pointer + 16)} ${i32(pointer + 20)} ` +
             `${i32(pointer + 24)}`;
    }
    if (type === 0x400) {
      return `note motion ${i32(pointer + 20)} ${i32(pointer + 24)} ${i32(pointer + 16)}`;
    }
    return '';
  };
  const event_type = (pointer) => {
    const type = u32(pointer);
    return type in sdl12_type ? sdl12_type[type] : type;
  };
  const quoted = (text) => '"' + text.replace(/[\\"]/g, '\\$&').replace(/\n/g, '\\n')
      .replace(/[\x00-\x1f]/g, '?') + '"';
  const string = (pointer) => pointer ? quoted(c_string(pointer)) : 'NULL';
  const settled = (sleeper) => program.asleep && program.events >= sleeper.events &&
      program.input >= sleeper.input && program.marks >= sleeper.marks;
  const wake = () => {
    const ready = program.sleepers.filter(settled);
    program.sleepers = program.sleepers.filter((sleeper) => !settled(sleeper));
    ready.forEach((sleeper) => sleeper.resolve());
  };
  // Resolves once the page has had at least `input` input events, the program at least
  // `events` events, and the program sleeps in its wait; fails once the program has ended,
  // since it never sleeps again then.
  // So does a wait for `marks` moves to a mark.
  program.when_settled = (events, input, marks = 0) => new Promise((resolve, reject) => {
    program.sleepers.push({events, input, marks, resolve, reject});
    if (program.ended) {
      reject(new Error('the program ended'));
    } else {
      wake();
    }
  });
  // The input events the page has had, counted once they have gone all the way to the
  // window, after SDL's own listeners: on the canvas, and on the document for keys.
  for (const type of ['mousemove', 'mousedown', 'mouseup', 'keydown', 'keyup']) {
    window.addEventListener(type, (event) => {
      ++program.input;
      if (type === 'mousemove' && program.mark_points.some(([x, y]) =>
          event.clientX === x && event.clientY === y)) {
        ++program.marks;
      }
      wake();
    });
  }
  program.mark_points = [];

  // Asyncify puts the stack aside from inside SDL_WaitEvent (asyncify_start_unwind), and
  // brings it back (asyncify_start_rewind) by entering SDL_WaitEvent once more: that second
  // entry is the same wait, and only its result is a record.
  let unwinding = false, resuming = false;
  const export_wrappers = {
    asyncify_start_unwind: (real) => (...values) => {
      unwinding = true;
      return real(...values);
    },
    asyncify_start_rewind: (real) => (...values) => {
      resuming = true;
      return real(...values);
    },
  };
  // The wrappers the build writes from the observed calls' table and the records, and over
  // them those of the calls that do more than log their one record.
  const generated = observed.wrappers({record, string, event_type});
  const own_wrappers = {
    SDL_VideoDriverName: (real) => (buffer, size) => {
      const result = real(buffer, size);
      record(`SDL_VideoDriverName = ${result ? c_string(result) : 'NULL'}`);
      return result;
    },
    SDL_WaitEvent: (real) => (event) => {
      if (!resuming) {
        record('SDL_WaitEvent');
      }
      resuming = false;
      unwinding = false;
      const result = real(event);
      if (unwinding) {
        unwinding = false;
        program.asleep = true;
        wake();
        return result;
      }
      program.asleep = false;
      if (result) {
        ++program.events;
        record(`SDL_WaitEvent = ${result} type ${event_type(event)}`);
        const note = input_note(event);
        if (note) {
          record(note);
        }
      } else {
        record('SDL_WaitEvent = 0');
      }
      return result;
    },
    // Logged as the build writes it; the program has ended then.
    SDL_Quit: (real) => {
      const logged = generated.SDL_Quit(real);
      return () => {
        logged();
        program.ended = true;
        program.sleepers.forEach((sleeper) => sleeper.reject(new Error('the program ended')));
      };
    },
  };
  const wrappers = {...generated, ...own_wrappers};
  const calls = observed.calls;
  for (const name of calls) {
    (wrappers[name] ? program.wraps : program.unwrapped).push(name);
  }
  const wrap_imports = (imports) => {
    for (const field of calls) {
      const imported = imports && imports[module] && imports[module][field];
      if (typeof imported === 'function' && wrappers[field]) {
        program.wrapped.push(field);
        imports[module][field] = wrappers[field](imported);
      }
    }
  };
  // The instance as the page receives it: its exports copied, Asyncify's wrapped, and the
  // program's memory kept for reading.
  const wrap_instance = (instance) => {
    const exports = {...instance.exports};
    memory = exports.memory;
    for (const [name, wrapper] of Object.entries(export_wrappers)) {
      if (typeof exports[name] === 'function') {
        exports[name] = wrapper(exports[name]);
      }
    }
    return Object.create(instance, {exports: {value: exports, enumerable: true}});
  };
  // The page compiles its module as it loads, in one go: it makes its instance with `new`.
  const Instance = WebAssembly.Instance;
  WebAssembly.Instance = function(module, imports) {
    wrap_imports(imports);
    return wrap_instance(new Instance(module, imports));
  };
  WebAssembly.Instance.prototype = Instance.prototype;
  for (const entry of ['instantiate', 'instantiateStreaming']) {
    const original = WebAssembly[entry];
    WebAssembly[entry] = function(source, imports, ...rest) {
      wrap_imports(imports);
      return original.call(this, source, imports, ...rest).then((result) =>
          result instanceof WebAssembly.Instance ? wrap_instance(result) :
              {...result, instance: wrap_instance(result.instance)});
    };
  }

  // Every way a page has to run code later, counted when it is asked for and when it runs.
  for (const name of ['setTimeout', 'setInterval', 'requestAnimationFrame', 'requestIdleCallback']) {
    const original = window[name];
    if (typeof original !== 'function') {
      continue;
    }
    window[name] = function(callback, ...rest) {
      ++program.timers.set;
      const counted = typeof callback === 'function' ? function(...values) {
        ++program.timers.fired;
        return callback.apply(this, values);
      } : callback;
      return original.call(window, counted, ...rest);
    };
  }
}

// Options and steps from the command line.
function parse(argv) {
  const options = {webgl: true, steps: []};
  for (let i = 0; i < argv.length; ++i) {
    const value = () => {
      if (i + 1 >= argv.length) {
        throw new Error(`${argv[i]} needs a value`);
      }
      return argv[++i];
    };
    switch (argv[i]) {
      case '--browser': options.browser = value(); break;
      case '--executable': options.executable = value(); break;
      case '--page': options.page = path.resolve(value()); break;
      case '--out': options.out = path.resolve(value()); break;
      case '--calls': options.observed = fs.readFileSync(value(), 'utf8'); break;
      case '--no-webgl': options.webgl = false; break;
      default: options.steps.push(argv[i]);
    }
  }
  if (!['chromium', 'firefox'].includes(options.browser) || !options.executable ||
      !options.page || !options.observed || !options.out) {
    throw new Error('usage: driver.js --browser chromium|firefox --executable PATH --page FILE ' +
                    '--calls FILE --out DIR [--no-webgl] [STEP]...');
  }
  return options;
}

// The browser's process while it runs, for the run's limit to end it.
let browser_process;

// Starts the browser, with a profile of its own that puppeteer removes, and speaks WebDriver
// BiDi to it.
async function launch(options) {
  const common = {
    executablePath: options.executable, protocol: 'webDriverBiDi',
    defaultViewport: {width: 1000, height: 800, deviceScaleFactor: 1},
    dumpio: false, handleSIGINT: false, handleSIGTERM: false, handleSIGHUP: false,
  };
  // puppeteer starts the browser in a process group of its own, which outlives the driver's.
  // Chromium, spoken to through a pipe, ends when the driver does, however it ends; Firefox
  // ends with the test's display.
  if (options.browser === 'chromium') {
    return puppeteer.launch({
      ...common, browser: 'chrome', headless: true, pipe: true,
      args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
             '--window-size=1000,800', '--force-device-scale-factor=1',
             ...(options.webgl ? [] : ['--disable-webgl'])],
    });
  }
  if (!process.env.DISPLAY) {
    throw new Error('Firefox needs an X display, and DISPLAY names none');
  }
  return puppeteer.launch({
    ...common, browser: 'firefox', headless: false, args: ['--width=1000', '--height=800'],
    extraPrefsFirefox: {'layout.css.devPixelsPerPx': '1.0', 'webgl.disabled': !options.webgl},
  });
}

// Fails every wait at once when the page throws: the program cannot go on from there.
let page_failed;
const page_failure = new Promise((_, reject) => {
  page_failed = reject;
});
page_failure.catch(() => {});

// A promise that holds for at most the wait limit, then fails naming what it waited for.
function within_limit(promise, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`waited ${wait_limit_ms} ms in vain for ${what}`)),
                       wait_limit_ms);
  });
  const thrown = page_failure.catch((error) => {
    throw new Error(`stopped waiting for ${what}: ${error.message}`);
  });
  return Promise.race([promise, limit, thrown]).finally(() => clearTimeout(timer));
}

// within_limit, with what `state` says of the page added to a failure.
async function within_limit_or(state, promise, what) {
  try {
    return await within_limit(promise, what);
  } catch (error) {
    throw new Error(`${error.message}; the page stood at ${await state().catch((e) => e.message)}`);
  }
}

// The keys, by puppeteer's names.
const keys = {a: 'a', Escape: 'Escape', Enter: 'Enter'};

// The keys of puppeteer's US keyboard, by its names.
const keyboard_keys = () => Object.keys(
    require('puppeteer-core/lib/cjs/puppeteer/common/USKeyboardLayout.js')._keyDefinitions);

// A key's name in a fact: as a JSON string, its spaces escaped, so that the names
// are the text's words.
const quote = (key) => JSON.stringify(key).replace(/ /g, '\\u0020');

// The keys of single actions by number: the Nth of keyboard_keys(), from 1, each said as a
// fact "keycode N NAME".
function key_codes(facts) {
  if (!facts.some((fact) => fact.startsWith('keycode '))) {
    keyboard_keys().forEach((name, i) => facts.push(`keycode ${i + 1} ${quote(name)}`));
  }
}

// The buttons of single actions, by SDL's numbers on X: puppeteer's five, and the wheel's
// four ways as 4 to 7 (up, down, left and right), whose press is a step of the wheel and
// whose release gives nothing, since a wheel has no state. WebDriver scrolls where it is
// told, and emscripten's SDL hears the wheel over the canvas only, as a user's wheel would
// be heard: outside it, the step is taken over the canvas's centre and the pointer brought
// back.
const action_buttons = {1: 'left', 2: 'middle', 3: 'right', 8: 'back', 9: 'forward'};
const wheel_steps = {4: [0, -100], 5: [0, 100], 6: [-100, 0], 7: [100, 0]};

// Takes one single action, in the words of harness/input.h's replays: "k+N" and "k-N" the
// press and release of the key N (see key_codes), "b+N" and "b-N" a button's, "mX,Y" a move
// to X,Y of the canvas, which may be beyond its edges. A move to a mark counts as one
// (`marked`). A key that WebDriver cannot send sends nothing, said once as "unsent N".
function single_actions(page, facts, canvas, mark_points, move_to, pointer, marked) {
  const names = keyboard_keys();
  const unsent = new Set();
  const inside = ({x, y}) => x >= canvas.x && x < canvas.x + 640 && y >= canvas.y &&
      y < canvas.y + 480;
  return async (word) => {
    const key = /^k([+-])(\d+)$/.exec(word), button = /^b([+-])(\d+)$/.exec(word);
    const motion = /^m(-?\d+),(-?\d+)$/.exec(word);
    if (key) {
      const name = names[Number(key[2]) - 1];
      if (name === undefined) {
        throw new Error(`no key numbered ${key[2]}`);
      }
      try {
        await (key[1] === '+' ? page.keyboard.down(name) : page.keyboard.up(name));
      } catch (error) {
        if (!/^Unknown key/.test(error.message)) {
          throw error;
        }
        if (!unsent.has(key[2])) {
          unsent.add(key[2]);
          facts.push(`unsent ${key[2]}`);
        }
      }
    } else if (button && wheel_steps[button[2]]) {
      if (button[1] === '+') {
        const [deltaX, deltaY] = wheel_steps[button[2]];
        const back = pointer();
        if (!inside(back)) {
          await page.mouse.move(canvas.x + 320, canvas.y + 240);
        }
        await page.mouse.wheel({deltaX, deltaY});
        if (!inside(back)) {
          await page.mouse.move(back.x, back.y);
        }
      }
    } else if (button && action_buttons[button[2]]) {
      const options = {button: action_buttons[button[2]]};
      await (button[1] === '+' ? page.mouse.down(options) : page.mouse.up(options));
    } else if (motion) {
      await move_to(Number(motion[1]), Number(motion[2]));
      const {x, y} = pointer();
      if (mark_points.some(([mark_x, mark_y]) => mark_x === x && mark_y === y)) {
        marked();
      }
    } else {
      throw new Error(`no action "${word}"`);
    }
  };
}

// The steps by name, but for single actions: each takes its argument and where the steps
// stand (`at`), and gives the input events it sent, which the wait after it counts on.
const steps_by_name = {
  move: async (argument, at) => {
    for (let n = 0; n < Number(argument); ++n, ++at.moves) {
      // Each move to a new place inside the canvas, away from its edges.
      at.pointer = {x: at.canvas.x + 100 + (at.moves * 37) % 440,
                    y: at.canvas.y + 80 + (at.moves * 23) % 320};
      await at.page.mouse.move(at.pointer.x, at.pointer.y);
    }
    return Number(argument);
  },
  key: async (argument, at) => {
    const key = keys[argument];
    if (!key) {
      throw new Error(`no key named ${argument}`);
    }
    await at.page.keyboard.press(key);
    return 2;
  },
  click: async (argument, at) => {
    await at.page.mouse.down({button: 'left'});
    await at.page.mouse.up({button: 'left'});
    return 2;
  },
  idle: async (argument) => {
    await new Promise((resolve) => setTimeout(resolve, Number(argument)));
    return 0;
  },
  capture: async (argument, at) => {
    await at.page.screenshot({
      path: path.join(at.out, `${argument}.png`),
      clip: {x: at.canvas.x, y: at.canvas.y, width: 640, height: 480},
    });
    return 0;
  },
};

async function run(options, facts) {
  let browser;
  try {
    browser = await within_limit(launch(options), `${options.browser} to start`);
    browser_process = browser.process();
    facts.push(`browser ${options.browser} ${await browser.version()}`);
    const page = (await browser.pages())[0] || await browser.newPage();
    page.on('console', (message) => facts.push(`console ${message.type()}: ${message.text()}`));
    page.on('pageerror', (error) => {
      const text = `${error.message || error}`.split('\n')[0];
      facts.push(`exception ${text}`);
      page_failed(new Error(`the page threw ${text}`));
    });
    if (options.browser === 'chromium') {
      // Headless, Chromium gives the page the focus when it sees fit, twice, after the first
      // frame, and those focus events would race the test's input. With focus emulated
      // (through the DevTools protocol, which BiDi lets through to Chromium), the page has
      // the focus from the start. Firefox sends the page no focus event at all here.
      const devtools = await page.createCDPSession();
      await devtools.send('Emulation.setFocusEmulationEnabled', {enabled: true});
    }
    await page.evaluateOnNewDocument(
        `(${instrument})(${options.observed}, '${import_module}')`);
    const evaluate = (expression) => page.evaluate(expression);

    const settled = async (events, input, what) => {
      const why = await within_limit(
          evaluate(`__triangle.when_settled(${events}, ${input})` +
                   '.then(() => "", (error) => error.message)'),
          what);
      if (why) {
        throw new Error(`stopped waiting for ${what}: ${why}`);
      }
    };
    // What the page shows is kept even when it throws while it loads, as it does without WebGL.
    try {
      await within_limit(page.goto('file://' + options.page, {waitUntil: 'load'}),
                         'the page to load');
      const unwrapped = await evaluate('window.__triangle.unwrapped');
      if (unwrapped.length > 0) {
        throw new Error(`no wrapper for the observed ${unwrapped.join(', ')}`);
      }
      await settled(1, 0, 'the first event without input, its frame and the next wait');
    } finally {
      await describe_page(evaluate, facts).catch((error) => facts.push(`problem ${error.message}`));
    }

    const canvas = await evaluate(`(() => {
      const box = document.getElementById('canvas').getBoundingClientRect();
      return {x: box.x, y: box.y};
    })()`);
    let sent = 0; // input events sent to the page, for the steps that count them
    let marks = 0; // moves to a mark, for the steps that end on one
    // Where the steps stand: the pointer, and the moves to a new place so far.
    const at = {page, canvas, out: options.out, pointer: {x: canvas.x + 320, y: canvas.y + 240},
                moves: 0};
    // Two places in the canvas that no other move goes to: each step of single actions ends
    // with a move to one of them, and waits for the page to have had it. Input comes in the
    // order sent, so by then all the step gave is delivered.
    const mark_points = [[canvas.x + 630, canvas.y + 470], [canvas.x + 631, canvas.y + 470]];
    await evaluate(`__triangle.mark_points = ${JSON.stringify(mark_points)}`);
    const move_to = async (x, y) => {
      at.pointer = {x: canvas.x + x, y: canvas.y + y};
      await page.mouse.move(at.pointer.x, at.pointer.y);
    };
    const act = single_actions(page, facts, canvas, mark_points, move_to, () => at.pointer,
                               () => ++marks);

    // The steps, each batch of single actions a step of its own.
    const steps = [];
    for (const text of options.steps) {
      const space = text.indexOf(' ');
      const [action, argument] = space < 0 ? [text, ''] : [text.slice(0, space), text.slice(space + 1)];
      if (action === 'actions') {
        key_codes(facts);
        steps.push(...fs.readFileSync(argument, 'utf8').split('\n').filter((line) => line.trim())
            .map((line) => ({
              text: `actions ${line}`,
              run: async () => {
                for (const word of line.trim().split(/\s+/)) {
                  await act(word);
                }
              },
            })));
      } else {
        steps.push({text, action, argument});
      }
    }
    for (let i = 0; i < steps.length; ++i) {
      const step = steps[i];
      const {action, argument} = step;
      const counts = '[__triangle.events, __triangle.records.length, __triangle.timers.set, ' +
                     '__triangle.timers.fired]';
      const before = await evaluate(counts);
      if (step.run) {
        await step.run();
      } else if (steps_by_name[action]) {
        sent += await steps_by_name[action](argument, at);
      } else {
        throw new Error(`no step named ${action}`);
      }
      let failed_at = -1;
      if (step.run) {
        // A failed step is kept with the program's events before it, for the test to find
        // the input that ended the program.
        failed_at = facts.push(`failed ${before[0]} ${step.text}`) - 1;
        const why = await within_limit_or(() => evaluate(
            'JSON.stringify({marks: __triangle.marks, events: __triangle.events, ' +
            'input: __triangle.input, asleep: __triangle.asleep})'),
            evaluate(`__triangle.when_settled(0, 0, ${marks})` +
                     '.then(() => "", (error) => error.message)'),
            `the page to take in the input of "${step.text}", and the program to sleep in its wait`);
        if (why) {
          throw new Error(`stopped waiting for the input of "${step.text}": ${why}`);
        }
      } else {
        await settled(0, sent, `the page to take in the input of "${step.text}", and ` +
                      'the program to sleep in its wait');
      }
      const after = await evaluate(counts);
      if (failed_at >= 0) {
        facts.splice(failed_at, 1);
      }
      facts.push(`step ${before[0]} ${after[0]} ${before[1]} ${after[1]} ${after[2] - before[2]} ` +
                 `${after[3] - before[3]} ${step.text}`);
    }
  } finally {
    if (browser) {
      await write_calls(browser, options).catch((error) => facts.push(`problem ${error.message}`));
      // The close is waited for even after the page threw, which ends every other wait.
      let timer;
      const closed = await Promise.race([
        browser.close().then(() => true, () => false),
        new Promise((resolve) => {
          timer = setTimeout(() => resolve(false), wait_limit_ms);
        }),
      ]);
      clearTimeout(timer);
      if (!closed) {
        facts.push(`problem ${options.browser} did not close within ${wait_limit_ms} ms`);
        browser_process?.kill('SIGKILL');
      }
    }
  }
}

// What the page shows besides the canvas's pixels.
async function describe_page(evaluate, facts) {
  const page = await evaluate(`(() => {
    // The text of an element the page shows, or ''.
    const visible = (element) =>
        element && element.getClientRects().length > 0 ? element.textContent : '';
    const canvas = document.getElementById('canvas');
    const problem = document.getElementById('problem');
    return {title: document.title, width: canvas.width, height: canvas.height,
            shown: [canvas.clientWidth, canvas.clientHeight],
            about: visible(document.getElementById('about')),
            message: visible(problem),
            wrapped: window.__triangle.wrapped, wraps: window.__triangle.wraps};
  })()`);
  const one_line = (text) => text.replace(/\s+/g, ' ').trim();
  facts.push(`title ${page.title}`, `canvas ${page.width} ${page.height}`,
             `shown ${page.shown.join(' ')}`, `about ${one_line(page.about)}`,
             `message ${one_line(page.message)}`, `wrapped ${page.wrapped.sort().join(' ')}`,
             `wraps ${page.wraps.sort().join(' ')}`);
}

// The page's records, stamped on this machine's monotonic clock as the observer's are.
async function write_calls(browser, options) {
  const [page] = await browser.pages();
  const [page_now, records] = await page.evaluate('[performance.now(), __triangle.records]');
  const now = process.hrtime.bigint();
  const lines = records.map(([at, text]) =>
      `${now - BigInt(Math.round((page_now - at) * 1e6))} ${text}\n`);
  fs.writeFileSync(process.env.TRIANGLE_OBSERVER_LOG || path.join(options.out, 'calls.log'),
                   lines.join(''));
}

async function main() {
  const facts = [];
  let options;
  let status = 0;
  const end = (problem) => {
    if (problem) {
      facts.push(`problem ${problem}`);
      console.error(`driver.js: ${problem}`);
      status = 1;
    }
    if (options && options.out) {
      fs.writeFileSync(path.join(options.out, 'facts'), facts.map((fact) => fact + '\n').join(''));
    }
    process.exit(status);
  };
  setTimeout(() => {
    browser_process?.kill('SIGKILL');
    end(`the run took more than ${run_limit_ms} ms`);
  }, run_limit_ms).unref();
  try {
    options = parse(process.argv.slice(2));
    fs.mkdirSync(options.out, {recursive: true});
    await run(options, facts);
  } catch (error) {
    end(error.message);
  }
  end('');
}

main();
