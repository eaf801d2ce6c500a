// Bridge and start-up figures of the real program, in the test rig:
//   tests/rig/run.sh node bench/bridge.bench.mjs
// Prints the command round trip (median of blocks of 1,000 calls), channel
// throughput, cold start to the start page's first paint (an upper bound:
// it includes the WebDriver launch), the memory of the app's processes at
// rest on the start page and at the end, and a download through the page
// against curl in the same run.
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import { startApp, waitReady, inPage } from '../tests/e2e/app.mjs';
import { goal, programStart, pssMb, withTrustedPeer } from './support.mjs';
import { processCpuMs } from './http-facility.mjs';

// A start of the program to the start page's first paint, measured from the
// program's own start (the kernel's record, 10 ms resolution), from the
// WebDriver launch and from the page load. The rig's HOME is new, so the
// first start also compiles the software renderer's GL shaders (Mesa's shader
// cache is empty); a second start finds them in the cache, as every start
// after a user's first does.
async function coldStart() {
  const launched = Date.now();
  const started = await startApp();
  await waitReady(started.driver);
  const paintedAt = 'return document.documentElement.dataset.paintedAt';
  await started.driver.wait(async () => started.driver.executeScript(paintedAt), 10000);
  const painted = Number(await started.driver.executeScript(paintedAt));
  const pageLoad = await started.driver.executeScript('return performance.timeOrigin');
  const program = programStart(started.family()[0]?.pid);
  const ms = (from) => (from ? `${Math.round(painted - from)}` : '?');
  return {
    app: started,
    text: `${ms(program)} ms from the program's start (${ms(launched)} ms with the WebDriver launch); page load to first paint ${ms(pageLoad)} ms`
  };
}
const first = await coldStart();
const { app } = first;
const { driver } = app;
// Memory at rest: the start page shown and settled.
await new Promise((r) => setTimeout(r, 5000));
const atRest = app.family().map((p) => ({ ...p, pss: pssMb(p.pid) }));
// The CPU the app's processes take meanwhile, over 3 s: the start page's
// animated background is all that moves.
const cpuBefore = atRest.map((p) => processCpuMs(p.pid));
await new Promise((r) => setTimeout(r, 3000));
const cpuAtRest = atRest.map((p, i) => ({ name: p.name, share: (processCpuMs(p.pid) - cpuBefore[i]) / 3000 }));

// The bridge figures on the workbench, a page without animations (the start
// and sign-in pages draw an animated background, which the software
// renderer of a machine without a GPU pays for on the page's own thread).
await driver.get('tarnwick://localhost/app');
await waitReady(driver);

const trip = await inPage(
  driver,
  `async (shell) => {
  const blocks = [];
  for (let b = 0; b < 10; b++) {
    const t = performance.now();
    for (let i = 0; i < 1000; i++) await shell.invoke('test_echo', { i });
    blocks.push((performance.now() - t) / 1000);
  }
  blocks.sort((a, b) => a - b);
  const t = performance.now();
  await Promise.all(Array.from({ length: 1000 }, (_, i) => shell.invoke('test_echo', { i })));
  return { median: blocks[5], concurrent: performance.now() - t };
}`
);

const flood = await inPage(
  driver,
  `async (shell) => new Promise((resolve) => {
  let n = 0, ordered = true;
  const count = 500000;
  const t = performance.now();
  const channel = new shell.Channel((m) => {
    if (m === 'done') resolve({ count: n, ordered, perSecond: n / ((performance.now() - t) / 1000) });
    else { if (m !== n) ordered = false; n++; }
  });
  shell.invoke('test_flood', { count, onMessage: channel });
})`
);

// A 1 MB file through the file facility, written and read back by the page.
const files = await inPage(
  driver,
  `async (shell) => {
  const dir = await shell.invoke('path.resolve_directory', { directory: 'AppData' });
  const bytes = new Uint8Array(1 << 20).map((_, i) => (i * 7 + 3) % 251);
  let bin = ''; for (const b of bytes) bin += String.fromCharCode(b);
  const data = btoa(bin);
  const times = { write: [], read: [] };
  for (let i = 0; i < 10; i++) {
    let t = performance.now();
    await shell.invoke('fs.write_file', { path: dir + '/bench.bin', data });
    times.write.push(performance.now() - t);
    t = performance.now();
    const back = await shell.invoke('fs.read_file', { path: dir + '/bench.bin' });
    times.read.push(performance.now() - t);
    if (back !== data) throw 'read back differs';
  }
  const med = (a) => a.sort((x, y) => x - y)[5];
  return { write: med(times.write), read: med(times.read) };
}`
);

// A 10 MB download from a loopback HTTPS peer through the HTTP facility,
// read the shell client's way (the first piece as Base64 over the bridge,
// the rest as bytes in parts through the own scheme), against curl on the
// same file and the bridge alone (every piece as Base64); the page's timers
// meanwhile.
let download = null;
if (process.getuid && process.getuid() === 0) {
  await withTrustedPeer('tarnwick-bench-ca', async (base) => {
    const url = `${base}/bytes/${10 * 1024 * 1024}`;
    download = (
      await inPage(
        driver,
        `async (shell, url) => {
      let ticks = 0, worst = 0, last = performance.now();
      const timer = setInterval(() => { const n = performance.now(); worst = Math.max(worst, n - last); last = n; ticks++; }, 10);
      const open = async () => (await shell.invoke('http.fetch_send', { rid: await shell.invoke('http.fetch', { url, method: 'GET' }) })).rid;
      let t = performance.now();
      let rid = await open();
      let bytes = 0;
      const first = await shell.invoke('http.fetch_read_body', { rid });
      if (!first.done) {
        bytes += Uint8Array.fromBase64(first.data).length;
        for (;;) {
          const part = await shell.readPart(rid);
          bytes += part.bytes.length;
          if (part.end) break;
        }
      }
      const ms = performance.now() - t;
      const partsGap = worst;
      worst = 0;
      t = performance.now();
      rid = await open();
      let base64Bytes = 0;
      for (;;) {
        const piece = await shell.invoke('http.fetch_read_body', { rid });
        if (piece.done) break;
        base64Bytes += Uint8Array.fromBase64(piece.data).length;
      }
      const base64Ms = performance.now() - t;
      clearInterval(timer);
      return { bytes, ms, worstTimerGap: partsGap, base64Bytes, base64Ms, base64Gap: worst };
    }`,
        url
      )
    ).ok;
    const t = performance.now();
    execFileSync('curl', ['-s', '-o', '/dev/null', url]);
    download.curlMs = performance.now() - t;
  });
}

function rss(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}
console.log(
  `command round trip: median ${trip.ok.median.toFixed(3)} ms (blocks of 1,000 calls); 1,000 concurrent calls ${trip.ok.concurrent.toFixed(0)} ms`
);
console.log(
  `channel: ${Math.round(flood.ok.perSecond).toLocaleString('en')} messages a second, ${flood.ok.count} in order: ${flood.ok.ordered}`
);
console.log(`cold start to first paint: ${first.text}`);
console.log(
  `1 MB file through the file facility: write ${files.ok.write.toFixed(1)} ms, read ${files.ok.read.toFixed(1)} ms (medians of 10)`
);
if (download) {
  const mbs = (ms) => (download.bytes / 1048576 / (ms / 1000)).toFixed(0);
  console.log(
    `10 MB https download through the page: ${mbs(download.ms)} MB/s (curl ${mbs(download.curlMs)} MB/s, ${((download.curlMs / download.ms) * 100).toFixed(0)}%); longest gap of a 10 ms page timer meanwhile ${download.worstTimerGap.toFixed(0)} ms`
  );
  console.log(
    `  the same as Base64 pieces over the bridge alone: ${mbs(download.base64Ms)} MB/s (${((download.curlMs / download.base64Ms) * 100).toFixed(0)}% of curl); longest timer gap ${download.base64Gap.toFixed(0)} ms`
  );
  goal("a download through the page keeps at least 50 % of curl's pace", download.curlMs / download.ms >= 0.5);
}
const total = (list) => list.reduce((s, p) => s + (p.pss ?? pssMb(p.pid)), 0).toFixed(0);
console.log(
  `memory at rest, start page shown: total PSS ${total(atRest)} MB (${atRest.map((p) => `${p.name} ${p.pss.toFixed(0)}`).join(', ')})`
);
console.log(
  `CPU at rest, start page shown: ${(cpuAtRest.reduce((s, p) => s + p.share, 0) * 100).toFixed(0)}% of a core (${cpuAtRest.map((p) => `${p.name} ${(p.share * 100).toFixed(0)}%`).join(', ')})`
);
const end = app.family();
for (const p of end) console.log(`memory ${p.name}: RSS ${(rss(p.pid) / 1024).toFixed(0)} MB, PSS ${pssMb(p.pid).toFixed(0)} MB`);
console.log(`memory total PSS at the end: ${total(end)} MB`);
await app.stop();
const again = await coldStart();
console.log(`cold start to first paint again, with the caches of the first start: ${again.text}`);
await again.app.stop();
