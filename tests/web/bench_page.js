// The page's benchmark, in real time: whole updates of a 1 MiB image by the
// page in headless Chromium against the simulated charger on a link of 1 ms
// per report each way, as bench_update holds the window's worker against
// the same link. The link's floor is the reports the update moved, each
// taking its millisecond; the page's own cost is what it adds on top. Also
// the page's size. Figures are printed, not judged.
//
//   node bench_page.js --page DIR --test DIR --data DIR [--runs N]
'use strict';

const fs = require('fs');
const path = require('path');
const driver = require('./lib/pagedriver');

const dirs = driver.folders(process.argv);
const runsAt = process.argv.indexOf('--runs');
const RUNS = runsAt > 0 ? Number(process.argv[runsAt + 1]) : 2;
const IMAGE = 'bench-1mib.prg';
const PAYLOAD = 1024 * 1024;
const DEADLINE_MS = 15 * 60 * 1000;

const guard = setTimeout(() => {
  console.error(`bench_page: gave up after ${DEADLINE_MS} ms`);
  process.exit(2);
}, DEADLINE_MS);

function pageSize() {
  let total = 0;
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const file = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(file);
      else total += fs.statSync(file).size;
    }
  };
  walk(dirs.page);
  return total;
}

// One update, timed in the page from the Update click to the result box,
// with the time the page's main thread spent in its tasks meanwhile (the
// page's work and the fake charger's, measured by the browser).
async function timedUpdate(ctx, reportMs) {
  const view = await driver.openPage(ctx, {
    granted: true,
    hop: true,
    virtualTime: false,
    link: { reportMs, flashBytes: PAYLOAD },
  });
  try {
    const { page } = view;
    await driver.chooseFile(page, ctx.data(IMAGE));
    const cdp = page.voltrimChoosers.cdp;
    await cdp.send('Performance.enable');
    const busy = async () =>
      (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value * 1000;
    const busyBefore = await busy();
    const wallMs = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const started = performance.now();
          const seen = new MutationObserver(() => {
            if (document.body.dataset.box !== 'open') return;
            seen.disconnect();
            resolve(performance.now() - started);
          });
          seen.observe(document.body, { attributes: true, attributeFilter: ['data-box'] });
          document.getElementById('update').click();
        })
    );
    const taskMs = (await busy()) - busyBefore;
    const shown = await driver.snapshot(page);
    const charger = await driver.fakeCall(page, 'charger');
    if (shown.boxText !== 'Upgrade successful') throw new Error(`the update failed:\n${shown.text}`);
    return { wallMs, taskMs, reports: charger.reportsMoved };
  } finally {
    await view.close();
  }
}

(async () => {
  const ctx = await driver.setUp(dirs);
  try {
    const size = pageSize();
    console.log(`page bytes=${size} mib=${(size / 1048576).toFixed(3)}`);
    // Over a link without delay, what is left is the page's own cost and
    // the fake charger's, which runs on the page's thread too.
    let free = null;
    for (let run = 0; run < RUNS; ++run) {
      const t = await timedUpdate(ctx, 0);
      if (!free || t.wallMs < free.wallMs) free = t;
    }
    console.log(
      `page update size=${PAYLOAD} link=0 wall_ms=${free.wallMs.toFixed(1)} ` +
        `per_report_us=${((free.wallMs * 1000) / free.reports).toFixed(1)} ` +
        `main_thread_ms=${free.taskMs.toFixed(1)} reports=${free.reports} runs=${RUNS}`
    );
    let best = null;
    for (let run = 0; run < RUNS; ++run) {
      const t = await timedUpdate(ctx, 1);
      console.log(`  run ${run + 1}: wall_ms=${t.wallMs.toFixed(1)} main_thread_ms=${t.taskMs.toFixed(1)}`);
      if (!best || t.wallMs < best.wallMs) best = t;
    }
    // The reports the same update moves natively, with no try repeated.
    const floorMs = ctx.expected.benchReports;
    console.log(
      `page update size=${PAYLOAD} link=1ms wall_ms=${best.wallMs.toFixed(1)} floor_ms=${floorMs} ` +
        `ratio=${(best.wallMs / floorMs).toFixed(4)} reports=${best.reports} runs=${RUNS}`
    );
  } finally {
    await ctx.close();
    clearTimeout(guard);
  }
})().catch((error) => {
  console.error(`bench_page: ${error && error.stack ? error.stack : error}`);
  process.exit(1);
});
