// Measures the program's page beside the floor, a hand-written WebGL 1 page that draws the
// same triangle in a context with the same attributes (bench/floor.html), in Chromium and in
// Firefox: for bench/page, which says what each figure is. Each load is in a fresh browser,
// the two pages taking turns. A frame is counted at each WebGL draw call, which both pages
// make once a frame.
//
//   node page.js --page FILE --floor FILE --output FILE [--chromium PATH] [--firefox PATH]
//                [--loads N] [--warmup N] [--moves N] [--idle-ms N] [--commit TEXT]
//                [--machine LINE]...
//
// Chromium runs headless and is spoken to through the DevTools protocol; Firefox runs on the
// X display that DISPLAY names (headless, it finds no OpenGL for WebGL), through WebDriver
// BiDi, as the web tests' driver starts them.
'use strict';

const puppeteer = require('puppeteer-core');
const fs = require('fs');
const path = require('path');
const {execFileSync} = require('child_process');

// What runs in each page before its own scripts: it counts the frames (WebGL draw calls) and
// the WebGL calls, keeps the times of the first frame and of the WebGL context's creation,
// and counts the callbacks the page asks for and runs.
function probe() {
  const bench = {frames: 0, calls: 0, first_frame: null, context_asked: null,
                 context_made: null, attributes: null, set: 0, fired: 0, waiting: []};
  window.__bench = bench;
  const counted = () => {
    if (bench.frames++ === 0) {
      bench.first_frame = performance.now();
    }
    const ready = bench.waiting.filter((waiter) => bench.frames >= waiter.frames);
    bench.waiting = bench.waiting.filter((waiter) => bench.frames < waiter.frames);
    ready.forEach((waiter) => waiter.resolve());
  };
  // Resolves once the page has drawn `frames` frames.
  bench.when_frames = (frames) => new Promise((resolve) => {
    bench.waiting.push({frames, resolve});
    if (bench.frames >= frames) {
      bench.waiting.pop();
      resolve();
    }
  });
  const gl = WebGLRenderingContext.prototype;
  for (const name of Object.getOwnPropertyNames(gl)) {
    const original = Object.getOwnPropertyDescriptor(gl, name).value;
    if (typeof original !== 'function' || name === 'constructor') {
      continue;
    }
    const draws = name === 'drawArrays' || name === 'drawElements';
    gl[name] = function(...values) {
      ++bench.calls;
      const result = original.apply(this, values);
      if (draws) {
        counted();
      }
      return result;
    };
  }
  const get_context = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function(type, ...rest) {
    const webgl = type === 'webgl' || type === 'experimental-webgl';
    if (webgl && bench.context_asked === null) {
      bench.context_asked = performance.now();
    }
    const context = get_context.call(this, type, ...rest);
    if (webgl && bench.context_made === null && context) {
      bench.context_made = performance.now();
      bench.attributes = context.getContextAttributes();
    }
    return context;
  };
  for (const name of ['setTimeout', 'setInterval', 'requestAnimationFrame', 'requestIdleCallback']) {
    const original = window[name];
    if (typeof original !== 'function') {
      continue;
    }
    window[name] = function(callback, ...rest) {
      ++bench.set;
      const wrapped = typeof callback === 'function' ? function(...values) {
        ++bench.fired;
        return callback.apply(this, values);
      } : callback;
      return original.call(window, wrapped, ...rest);
    };
  }
}

function parse(argv) {
  const options = {loads: 10, warmup: 100, moves: 300, idle_ms: 2000, machine: [],
                   browsers: {}, commit: 'an unknown commit'};
  for (let i = 0; i < argv.length; ++i) {
    const value = () => {
      if (i + 1 >= argv.length) {
        throw new Error(`${argv[i]} needs a value`);
      }
      return argv[++i];
    };
    switch (argv[i]) {
      case '--chromium': options.browsers.chromium = value(); break;
      case '--firefox': options.browsers.firefox = value(); break;
      case '--page': options.page = path.resolve(value()); break;
      case '--floor': options.floor = path.resolve(value()); break;
      case '--output': options.output = path.resolve(value()); break;
      case '--loads': options.loads = Number(value()); break;
      case '--warmup': options.warmup = Number(value()); break;
      case '--moves': options.moves = Number(value()); break;
      case '--idle-ms': options.idle_ms = Number(value()); break;
      case '--commit': options.commit = value(); break;
      case '--machine': options.machine.push(value()); break;
      default: throw new Error(`unknown option ${argv[i]}`);
    }
  }
  if (Object.keys(options.browsers).length === 0 || !options.page || !options.floor ||
      !options.output) {
    throw new Error('usage: page.js --page FILE --floor FILE --output FILE [--chromium PATH] ' +
                    '[--firefox PATH]');
  }
  return options;
}

async function launch(browser, executable) {
  const common = {
    executablePath: executable, defaultViewport: {width: 1000, height: 800, deviceScaleFactor: 1},
    handleSIGINT: false, handleSIGTERM: false, handleSIGHUP: false,
  };
  if (browser === 'chromium') {
    return puppeteer.launch({
      ...common, browser: 'chrome', headless: true,
      args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
             '--window-size=1000,800', '--force-device-scale-factor=1'],
    });
  }
  if (!process.env.DISPLAY) {
    throw new Error('Firefox needs an X display, and DISPLAY names none');
  }
  return puppeteer.launch({
    ...common, browser: 'firefox', protocol: 'webDriverBiDi', headless: false,
    args: ['--width=1000', '--height=800'],
    extraPrefsFirefox: {'layout.css.devPixelsPerPx': '1.0'},
  });
}

// The processes under the browser's that hold pages: Chromium's renderers, Firefox's content
// processes for tabs. Each with the CPU time its main thread has had so far, in nanoseconds,
// as the kernel counts it (the thread of a process's own id is its main thread).
function page_processes(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) {
      continue;
    }
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch (error) {
      // It ended meanwhile.
    }
  }
  const under = (pid) => {
    for (let up = parents.get(pid); up !== undefined && up > 1; up = parents.get(up)) {
      if (up === root) {
        return true;
      }
    }
    return false;
  };
  const cpu = new Map();
  for (const pid of parents.keys()) {
    if (!under(pid)) {
      continue;
    }
    try {
      // Chromium writes its processes' command lines anew, as one string with spaces.
      const command = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
      const holds_pages = command.includes('--type=renderer') ||
          (command.includes('-contentproc') && command.includes('-isForBrowser'));
      if (holds_pages) {
        const schedstat = fs.readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8');
        cpu.set(pid, Number(schedstat.split(' ')[0]));
      }
    } catch (error) {
      // It ended meanwhile.
    }
  }
  return cpu;
}

// The main-thread CPU time, in milliseconds, that the page's process had between two
// readings: the process that had the most, since the others hold no page that draws.
function page_cpu_ms(before, after) {
  let most = 0;
  for (const [pid, ns] of after) {
    if (before.has(pid)) {
      most = Math.max(most, ns - before.get(pid));
    }
  }
  return most / 1e6;
}

// One load of one page in a fresh browser, and what was measured in it.
async function measure(options, browser_name, file) {
  const browser = await launch(browser_name, options.browsers[browser_name]);
  try {
    const root = browser.process().pid;
    const page = await browser.newPage();
    let heap = null;
    if (browser_name === 'chromium') {
      const devtools = await page.createCDPSession();
      await devtools.send('Performance.enable');
      // Headless Chromium gives the page the focus at a moment of its own, which would be an
      // event, and a frame, of the program's in the midst of the moves.
      await devtools.send('Emulation.setFocusEmulationEnabled', {enabled: true});
      heap = async () => {
        await devtools.send('HeapProfiler.collectGarbage');
        const {metrics} = await devtools.send('Performance.getMetrics');
        return metrics.find(({name}) => name === 'JSHeapUsedSize').value / 1024;
      };
    }
    await page.evaluateOnNewDocument(`(${probe})()`);
    const counts = () => page.evaluate(
        '({frames: __bench.frames, calls: __bench.calls, fired: __bench.fired})');

    await page.goto('file://' + file, {waitUntil: 'load'});
    await page.evaluate('__bench.when_frames(1)');
    const start = await page.evaluate(
        '({first_frame: __bench.first_frame, asked: __bench.context_asked, ' +
        'made: __bench.context_made, attributes: JSON.stringify(__bench.attributes)})');
    const heap_kib = heap ? await heap() : null;

    const before_idle = await counts();
    await new Promise((resolve) => setTimeout(resolve, options.idle_ms));
    const after_idle = await counts();

    const box = await page.evaluate(`(() => {
      const box = document.getElementById('canvas').getBoundingClientRect();
      return {x: box.x, y: box.y};
    })()`);
    let frames = after_idle.frames;
    let n = 0;
    const move = async () => {
      // Each move to a new place in the canvas, sent once the last one's frame is drawn.
      await page.mouse.move(box.x + 100 + (n * 37) % 440, box.y + 80 + (n * 23) % 320);
      ++n;
      await page.evaluate(`__bench.when_frames(${++frames})`);
    };
    for (let i = 0; i < options.warmup; ++i) {
      await move();
    }
    const before = await counts();
    const cpu_before = page_processes(root);
    for (let i = 0; i < options.moves; ++i) {
      await move();
    }
    const cpu_after = page_processes(root);
    const after = await counts();
    const moved = after.frames - before.frames;
    return {
      first_frame_ms: start.first_frame,
      before_context_ms: start.asked,
      context_ms: start.made - start.asked,
      after_context_ms: start.first_frame - start.made,
      without_context_ms: start.first_frame - (start.made - start.asked),
      cpu_ms: page_cpu_ms(cpu_before, cpu_after) / moved,
      // The figures' own reads of the counts are WebGL calls of neither page.
      calls_per_frame: (after.calls - before.calls) / moved,
      frames_per_move: moved / options.moves,
      heap_kib,
      idle_frames: after_idle.frames - before_idle.frames,
      idle_callbacks: after_idle.fired - before_idle.fired,
      attributes: start.attributes,
    };
  } finally {
    await browser.close();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const shown = (value, digits) => value.toFixed(digits);

async function version(browser_name, executable) {
  const browser = await launch(browser_name, executable);
  try {
    return await browser.version();
  } finally {
    await browser.close();
  }
}

async function main() {
  const options = parse(process.argv.slice(2));
  const pages = {page: options.page, floor: options.floor};
  const names = Object.keys(options.browsers);
  const runs = {};
  const versions = {};
  for (const browser of names) {
    runs[browser] = {page: [], floor: []};
    versions[browser] = await version(browser, options.browsers[browser]);
  }
  // The browsers and the pages all take turns, so that the machine's load falls on each alike.
  for (let load = 0; load < options.loads; ++load) {
    for (const browser of names) {
      for (const name of ['page', 'floor']) {
        const run = await measure(options, browser, pages[name]);
        runs[browser][name].push(run);
        process.stderr.write(`load ${load + 1} of ${options.loads}, ${browser}, ${name}: ` +
                             `${JSON.stringify(run)}\n`);
        // The comparison is fair only while both draw into the same kind of context.
        const first = runs[browser].page[0];
        if (first && run.attributes !== first.attributes) {
          throw new Error(`in ${browser}, the ${name}'s WebGL context is not the page's: ` +
                          `${run.attributes} against ${first.attributes}`);
        }
      }
    }
  }
  const bytes = (file) => fs.statSync(file).size;
  const gzipped = (file) => execFileSync('gzip', ['-9nc', file], {maxBuffer: 1 << 26}).length;
  const rows = [
    ['First frame after navigation (ms)', 'first_frame_ms', 1],
    ['Before the WebGL context is asked for (ms)', 'before_context_ms', 1],
    ['The WebGL context\'s creation (ms)', 'context_ms', 1],
    ['From the context to the first frame (ms)', 'after_context_ms', 1],
    ['First frame less the context\'s creation (ms)', 'without_context_ms', 1],
    ['Main-thread CPU per frame (ms)', 'cpu_ms', 3],
    ['WebGL calls per frame', 'calls_per_frame', 1],
    ['Frames per pointer move', 'frames_per_move', 2],
    ['JS heap after load (KiB)', 'heap_kib', 0],
    [`Frames in ${options.idle_ms / 1000} s idle`, 'idle_frames', 0],
    [`Callbacks run in ${options.idle_ms / 1000} s idle`, 'idle_callbacks', 0],
  ];
  const cell = (values, digits) =>
      `${shown(median(values), digits)} (${shown(Math.min(...values), digits)}–` +
      `${shown(Math.max(...values), digits)})`;
  const ratio = (page, floor) => floor === 0 ? (page === 0 ? '–' : '∞') : shown(page / floor, 2);
  const lines = [
    '## The page beside a hand-written page',
    '',
    `Measured on ${new Date().toISOString().slice(0, 10)} at ${options.commit} by ` +
        `\`bench/page\`: the median of ${options.loads} loads of each page in each browser, ` +
        'with the minimum and maximum in brackets, and the ratio of the medians.',
    '',
    ...options.machine.map((line) => `- ${line}`),
    ...names.map((browser) => `- ${browser === 'chromium' ? 'Chromium' : 'Firefox'}: ` +
                              `${versions[browser]}` +
                              (browser === 'chromium' ? ', headless' : ', on Xvfb')),
    ...names.map((browser) => `- WebGL context in ${browser === 'chromium' ? 'Chromium' :
                                                    'Firefox'}, the same for both pages: ` +
                              `\`${runs[browser].page[0].attributes}\``),
  ];
  for (const browser of names) {
    lines.push('', `### In ${browser === 'chromium' ? 'Chromium' : 'Firefox'}`, '',
               '| Figure | The page | The floor | Ratio |', '|---|---:|---:|---:|');
    for (const [label, key, digits] of rows) {
      const page = runs[browser].page.map((run) => run[key]);
      const floor = runs[browser].floor.map((run) => run[key]);
      if (page.some((value) => value === null)) {
        lines.push(`| ${label} | not given | not given | – |`);
        continue;
      }
      lines.push(`| ${label} | ${cell(page, digits)} | ${cell(floor, digits)} | ` +
                 `${ratio(median(page), median(floor))} |`);
    }
  }
  lines.push('', '### Both', '', '| Figure | The page | The floor | Ratio |', '|---|---:|---:|---:|');
  for (const [label, measure] of [['Bytes', bytes], ['Bytes gzipped (gzip -9)', gzipped]]) {
    const page = measure(options.page);
    const floor = measure(options.floor);
    lines.push(`| ${label} | ${page} | ${floor} | ${ratio(page, floor)} |`);
  }
  lines.push(
      '',
      '- The page is `build-web/triangle-VERSION-web.html`, as released; the floor is ' +
          '`bench/floor.html`, a hand-written WebGL 1 page with the same title and canvas that ' +
          'draws the same triangle at load and once per pointer move, button or key event, in ' +
          'a WebGL context with the attributes that the page\'s SDL asks for (checked in every ' +
          'load: the benchmark stops when they differ).',
      '- Each load is in a fresh browser, from disk, the browsers and the two pages taking ' +
          'turns: Chromium headless, with SwiftShader\'s WebGL, through the DevTools protocol; ' +
          'Firefox on a private Xvfb, with WebGL on Mesa\'s llvmpipe, through WebDriver BiDi. ' +
          'A frame is a WebGL draw call: the page\'s OpenGL emulation draws a whole frame with ' +
          'one, as the floor does.',
      '- First frame: from the start of navigation to the first draw call, split at the ' +
          'page\'s call of `getContext`: the time before it, the call itself (the context\'s ' +
          'creation), and the time from its return to the first draw call; Firefox gives these ' +
          'times to the millisecond. JS heap: used, ' +
          'after a garbage collection, once the first frame is drawn; Chromium gives it, ' +
          'Firefox does not through WebDriver BiDi.',
      `- Per frame: ${options.warmup} pointer moves over the canvas to warm up, past the ` +
          `frames in which the OpenGL emulation fills its buffers, then ${options.moves} ` +
          'measured, each sent once the last one\'s frame is drawn. Main-thread CPU is the CPU ' +
          'time of the main thread of the process that shows the page (Chromium\'s renderer, ' +
          'Firefox\'s content process), as Linux counts it (`/proc/PID/task/PID/schedstat`), ' +
          'over the measured moves, divided by the frames drawn. WebGL calls are those the ' +
          'page made meanwhile, per frame.',
      `- Idle: ${options.idle_ms / 1000} s with no input after the first frame; callbacks are ` +
          'those of setTimeout, setInterval, requestAnimationFrame and requestIdleCallback.',
      '');
  fs.writeFileSync(options.output, lines.join('\n'));
  process.stdout.write(lines.join('\n'));
}

main().catch((error) => {
  console.error(`page.js: ${error.message}`);
  process.exit(1);
});
