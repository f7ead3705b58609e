// The browser tests' own small runner: named cases in order, each with a
// bound of its own, a line per case, and the closing "N passed, N failed".
// A whole script has a bound too: when it is reached the script says which
// case it was in, ends the browser and exits, so nothing can hang.
'use strict';

const assert = require('assert');

// concurrency: how many cases may run at once (each in a page of its own).
function run(title, { deadlineMs, setUp, tearDown, concurrency = 1 }, cases) {
  let current = 'setting up';
  const running = new Set();
  let cleanup = null;
  const guard = setTimeout(() => {
    console.error(`${title}: gave up after ${deadlineMs} ms, in: ${[...running].join(', ') || current}`);
    if (cleanup) cleanup.kill();
    process.exit(2);
  }, deadlineMs);
  (async () => {
    let passed = 0;
    let failed = 0;
    const context = await setUp();
    cleanup = context;
    const runOne = async (c) => {
      running.add(c.name);
      const started = Date.now();
      let timer;
      try {
        await Promise.race([
          c.run(context),
          new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error(`no end within ${c.timeoutMs || 60000} ms`)), c.timeoutMs || 60000);
          }),
        ]);
        ++passed;
        console.log(`ok   ${c.name} (${Date.now() - started} ms)`);
      } catch (error) {
        ++failed;
        console.log(`FAIL ${c.name}\n${String(error && error.stack ? error.stack : error).replace(/^/gm, '     ')}`);
      } finally {
        clearTimeout(timer);
        running.delete(c.name);
      }
    };
    current = 'the cases';
    let next = 0;
    const worker = async () => {
      while (next < cases.length) await runOne(cases[next++]);
    };
    await Promise.all(Array.from({ length: Math.max(1, concurrency) }, worker));
    current = 'tearing down';
    await tearDown(context);
    clearTimeout(guard);
    console.log(`${passed} passed, ${failed} failed`);
    process.exit(failed === 0 ? 0 : 1);
  })().catch((error) => {
    console.error(`${title}: ${current}: ${error && error.stack ? error.stack : error}`);
    if (cleanup) cleanup.kill();
    process.exit(2);
  });
}

module.exports = { run, assert };
