// Times the bridge from inside the window: a 10 MB text sent to the back-end, the
// same text read back, and both at once, each a few times, then a 10 MB picture
// written as bytes and read back; beside them a tiny call and the same text fetched
// as a static file of the page's origin. The figures (milliseconds) go to the application
// log as one "IPC-BENCH" line, then the page quits.
const q = window.__QUILLORY__;
// Notes are mostly ASCII with some accents, quotes, tabs and other scripts; the same
// paragraph as the command-tool half of the benchmark.
const paragraph = 'Meeting notes for the \u00abspring\u00bb launch: "quotes", a\ttab, ' +
  'back\\slash; na\u00efve caf\u00e9, \u65e5\u672c\u8a9e\u306e\u30e1\u30e2, emoji \u{1F600}.\n';
const runs = 7;

function bigText() {
  const bytes = new TextEncoder().encode(paragraph).length;
  return paragraph.repeat(Math.ceil((10 * 1024 * 1024) / bytes));
}

async function timed(call) {
  const start = performance.now();
  const value = await call();
  return [performance.now() - start, value];
}

async function run() {
  const text = bigText();
  const home = await q.invoke('plugin:path|resolve_directory', { directory: 'Home' });
  const filePath = `${home}/Documents/Quillory/ipc-bench.md`;
  await q.invoke('write_file', { filePath, text });
  const figures = { bytes: new TextEncoder().encode(text).length, tiny: [], asset: [], up: [], down: [], both: [], pictureUp: [], pictureDown: [] };
  // A PNG signature, then bytes of every value.
  const picture = new Uint8Array(10 * 1024 * 1024);
  for (let i = 0; i < picture.length; i++) picture[i] = (i * 131 + (i >> 7)) & 255;
  picture.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const picturePath = `${home}/Documents/Quillory/_images/ipc-bench.png`;
  for (let i = 0; i <= runs; i++) {
    const [tiny] = await timed(() => q.invoke('get_startup_error', {}));
    const [asset, fetched] = await timed(() => fetch('/big.txt', { cache: 'no-store' }).then((r) => r.text()));
    if (fetched !== text) throw new Error('the static file differs');
    const [up] = await timed(() => q.invoke('get_startup_error', { text }));
    const [down, read] = await timed(() => q.invoke('read_file', { filePath }));
    const [both, greeting] = await timed(() => q.invoke('greet', { name: text }));
    if (read !== text || greeting.length <= text.length) throw new Error('texts differ');
    const [pictureUp] = await timed(() => q.invoke('write_file_bytes', { filePath: picturePath, bytes: picture }));
    const [pictureDown, back] = await timed(() => q.invoke('read_file_bytes', { filePath: picturePath }));
    if (back.length !== picture.length || back[12345] !== picture[12345]) throw new Error('pictures differ');
    if (i === 0) continue;  // the first round warms the caches
    figures.tiny.push(tiny);
    figures.asset.push(asset);
    figures.up.push(up);
    figures.down.push(down);
    figures.both.push(both);
    figures.pictureUp.push(pictureUp);
    figures.pictureDown.push(pictureDown);
  }
  await q.invoke('plugin:log|log', { level: 3, message: `IPC-BENCH ${JSON.stringify(figures)}` });
  await q.invoke('quit_app', {});
}

run().catch((error) => {
  q.invoke('plugin:log|log', { level: 5, message: `IPC-BENCH FAILED ${String(error)}` })
    .finally(() => q.invoke('quit_app', {}));
});
