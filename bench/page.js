// Measures the program's page beside the floor, a hand-written WebGL 1 page that draws the
// same triangle (bench/floor.html), in headless Chromium: for bench/page, which says what
// each figure is. Each load is in a fresh browser, the two pages taking turns. A frame is
// counted at each WebGL draw call, which both pages make once a frame.
//
//   node page.js --chromium PATH --page FILE --floor FILE --output FILE
//                [--loads N] [--moves N] [--idle-ms N] [--machine LINE]...
'use strict';

const puppeteer = require('puppeteer-core');
const fs = require('fs');
const path = require('path');
const {execFileSync} = require('child_process');

// What runs in each page before its own scripts: it counts the frames (WebGL draw calls),
// keeps the time of the first, and counts the callbacks the page asks for and runs.
function probe() {
  const bench = {frames: 0, first_frame: null, set: 0, fired: 0, waiting: []};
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
  for (const name of ['drawArrays', 'drawElements']) {
    const original = WebGLRenderingContext.prototype[name];
    WebGLRenderingContext.prototype[name] = function(...values) {
      const result = original.apply(this, values);
      counted();
      return result;
    };
  }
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
  const options = {loads: 10, moves: 300, idle_ms: 2000, machine: []};
  for (let i = 0; i < argv.length; ++i) {
    const value = () => {
      if (i + 1 >= argv.length) {
        throw new Error(`${argv[i]} needs a value`);
      }
      return argv[++i];
    };
    switch (argv[i]) {
      case '--chromium': options.chromium = value(); break;
      case '--page': options.page = path.resolve(value()); break;
      case '--floor': options.floor = path.resolve(value()); break;
      case '--output': options.output = path.resolve(value()); break;
      case '--loads': options.loads = Number(value()); break;
      case '--moves': options.moves = Number(value()); break;
      case '--idle-ms': options.idle_ms = Number(value()); break;
      case '--machine': options.machine.push(value()); break;
      default: throw new Error(`unknown option ${argv[i]}`);
    }
  }
  if (!options.chromium || !options.page || !options.floor || !options.output) {
    throw new Error('usage: page.js --chromium PATH --page FILE --floor FILE --output FILE');
  }
  return options;
}

// One load of one page in a fresh browser, and what was measured in it.
async function measure(options, file) {
  const browser = await puppeteer.launch({
    executablePath: options.chromium, headless: true,
    defaultViewport: {width: 1000, height: 800, deviceScaleFactor: 1},
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
           '--window-size=1000,800'],
    handleSIGINT: false, handleSIGTERM: false, handleSIGHUP: false,
  });
  try {
    const page = await browser.newPage();
    const devtools = await page.createCDPSession();
    await devtools.send('Performance.enable');
    await devtools.send('Emulation.setFocusEmulationEnabled', {enabled: true});
    await page.evaluateOnNewDocument(`(${probe})()`);
    const metrics = async () => {
      const {metrics} = await devtools.send('Performance.getMetrics');
      return Object.fromEntries(metrics.map(({name, value}) => [name, value]));
    };
    const counts = () => page.evaluate('({frames: __bench.frames, fired: __bench.fired})');

    await page.goto('file://' + file, {waitUntil: 'load'});
    await page.evaluate('__bench.when_frames(1)');
    const first_frame_ms = await page.evaluate('__bench.first_frame');
    await devtools.send('HeapProfiler.collectGarbage');
    const heap_kib = (await metrics()).JSHeapUsedSize / 1024;

    const before_idle = await counts();
    await new Promise((resolve) => setTimeout(resolve, options.idle_ms));
    const after_idle = await counts();

    const box = await page.evaluate(`(() => {
      const box = document.getElementById('canvas').getBoundingClientRect();
      return {x: box.x, y: box.y};
    })()`);
    const before = await metrics();
    let frames = after_idle.frames;
    for (let n = 0; n < options.moves; ++n) {
      // Each move to a new place in the canvas, sent once the last one's frame is drawn.
      await page.mouse.move(box.x + 100 + (n * 37) % 440, box.y + 80 + (n * 23) % 320);
      await page.evaluate(`__bench.when_frames(${++frames})`);
    }
    const after = await metrics();
    const moved = (await counts()).frames - after_idle.frames;
    return {
      first_frame_ms,
      cpu_ms: (after.TaskDuration - before.TaskDuration) * 1000 / moved,
      script_ms: (after.ScriptDuration - before.ScriptDuration) * 1000 / moved,
      frames_per_move: moved / options.moves,
      heap_kib,
      idle_frames: after_idle.frames - before_idle.frames,
      idle_callbacks: after_idle.fired - before_idle.fired,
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

async function main() {
  const options = parse(process.argv.slice(2));
  const pages = {page: options.page, floor: options.floor};
  const runs = {page: [], floor: []};
  for (let load = 0; load < options.loads; ++load) {
    for (const name of ['page', 'floor']) {
      runs[name].push(await measure(options, pages[name]));
      process.stderr.write(`load ${load + 1} of ${options.loads}, ${name}: ` +
                           `${JSON.stringify(runs[name][load])}\n`);
    }
  }
  const bytes = (file) => fs.statSync(file).size;
  const gzipped = (file) => execFileSync('gzip', ['-9nc', file], {maxBuffer: 1 << 26}).length;
  const rows = [
    ['First frame after navigation (ms)', 'first_frame_ms', 1],
    ['Main-thread CPU per frame (ms)', 'cpu_ms', 3],
    ['Script time per frame (ms)', 'script_ms', 3],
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
    `Measured on ${new Date().toISOString().slice(0, 10)} by \`bench/page\`: the median of ` +
        `${options.loads} loads of each page, with the minimum and maximum in brackets, and the ` +
        'ratio of the medians.',
    '',
    ...options.machine.map((line) => `- ${line}`),
    '',
    '| Figure | The page | The floor | Ratio |',
    '|---|---:|---:|---:|',
  ];
  for (const [label, key, digits] of rows) {
    const page = runs.page.map((run) => run[key]);
    const floor = runs.floor.map((run) => run[key]);
    lines.push(`| ${label} | ${cell(page, digits)} | ${cell(floor, digits)} | ` +
               `${ratio(median(page), median(floor))} |`);
  }
  for (const [label, measure] of [['Bytes', bytes], ['Bytes gzipped (gzip -9)', gzipped]]) {
    const page = measure(options.page);
    const floor = measure(options.floor);
    lines.push(`| ${label} | ${page} | ${floor} | ${ratio(page, floor)} |`);
  }
  lines.push(
      '',
      '- The page is `build-web/triangle-VERSION-web.html`, as released; the floor is ' +
          '`bench/floor.html`, a hand-written WebGL 1 page with the same title and canvas that ' +
          'draws the same triangle at load and once per pointer move, button or key event.',
      '- Each load is in a fresh headless Chromium (SwiftShader\'s WebGL), from disk, the two ' +
          'pages taking turns. A frame is a WebGL draw call: the page\'s OpenGL emulation ' +
          'draws a whole frame with one, as the floor does.',
      '- First frame: from the start of navigation to the first draw call. JS heap: used, ' +
          'after a garbage collection, once the first frame is drawn.',
      `- Per frame: ${options.moves} pointer moves over the canvas, each sent once the last ` +
          'one\'s frame is drawn; main-thread CPU is Chromium\'s task time (TaskDuration) over ' +
          'them, and script time its ScriptDuration, divided by the frames drawn.',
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
