// Draws docs/web-update.png: the page in headless Chromium at the end of an
// update against the simulated charger, its result box open over the log.
//
//   node screenshot.js --page DIR --test DIR --data DIR --out FILE [--language zh]
'use strict';

const path = require('path');
const driver = require('./lib/pagedriver');

const argv = process.argv;
const dirs = driver.folders(argv);
const out = path.resolve(argv[argv.indexOf('--out') + 1]);
const chinese = argv.includes('zh');

const guard = setTimeout(() => {
  console.error('screenshot: gave up after 120 s');
  process.exit(2);
}, 120000);

(async () => {
  const ctx = await driver.setUp(dirs);
  try {
    const view = await driver.openPage(ctx, { granted: true });
    try {
      const { page } = view;
      await page.setViewport({ width: 921, height: 620 });
      if (chinese) await page.click('#language');
      await driver.chooseFile(page, ctx.data(ctx.expected.image));
      await driver.updateAndWait(page);
      await page.evaluate(() => document.activeElement.blur());
      await page.screenshot({ path: out });
      console.log(`screenshot: wrote ${out}`);
    } finally {
      await view.close();
    }
  } finally {
    await ctx.close();
    clearTimeout(guard);
  }
})().catch((error) => {
  console.error(`screenshot: ${error && error.stack ? error.stack : error}`);
  process.exit(1);
});
