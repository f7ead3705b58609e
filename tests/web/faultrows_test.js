// Every row of the shared fault table through the page, against the
// simulated charger behind a fake navigator.hid, on virtual time: at the
// result box the page's log and progress bar must be what the window shows
// for the row (expected.json, made from the table by webexpected), and the
// charger must have received the row's requests and nothing after a failed
// send. The same update in Chinese must give the engine's Chinese log, and
// the next update, with the charger sound again, must go through.
//
//   node faultrows_test.js --page DIR --test DIR --data DIR [NAME...]
'use strict';

const { run, assert } = require('./lib/harness');
const driver = require('./lib/pagedriver');

const dirs = driver.folders(process.argv);
const only = process.argv.slice(2).filter((a, i, all) => !a.startsWith('--') && !all[i - 1].startsWith('--'));

function expectShown(seen, log, progress, updated, language) {
  assert.strictEqual(seen.text, log, 'the log at the result box');
  assert.strictEqual(seen.progressShown, progress >= 0, 'whether the progress bar shows');
  if (progress >= 0) assert.strictEqual(seen.progress, progress, 'the progress bar');
  assert.strictEqual(seen.boxTitle, updated ? '提示' : '错误');
  const texts = language === 0 ? ['Upgrade successful', 'Upgrade failed'] : ['升级成功', '升级失败'];
  assert.strictEqual(seen.boxText, updated ? texts[0] : texts[1]);
}

async function rowCase(ctx, index, row) {
  const view = await driver.openPage(ctx, { row: index });
  const { page } = view;
  try {
    await driver.chooseFile(page, ctx.data(ctx.expected.image));
    const summary = (await driver.snapshot(page)).text;

    expectShown(await driver.updateAndWait(page), row.log, row.progress, row.updated, 0);
    const charger = await driver.fakeCall(page, 'charger');
    if (row.requests) assert.deepStrictEqual(charger.commands, row.requests, 'the requests the charger received');
    assert.strictEqual(charger.reportsTried, charger.reportsTaken + row.unsentReports, 'a report was tried after the failure');
    await driver.closeBox(page);
    const after = await driver.snapshot(page);
    assert.strictEqual(after.text, summary, 'the summary is back after the box');
    assert.strictEqual(after.progressShown, false, 'the progress bar is hidden after the box');

    await driver.fakeCall(page, 'reset', index);
    await page.click('#language');
    expectShown(await driver.updateAndWait(page), row.chineseLog, row.chineseProgress, row.updated, 1);
    await driver.closeBox(page);
    await page.click('#language');

    await driver.fakeCall(page, 'reset', -1);
    expectShown(await driver.updateAndWait(page), ctx.expected.succeededLog, 100, true, 0);
    const flash = await driver.fakeCall(page, 'flash', ctx.expected.payloadBytes);
    const image = require('fs').readFileSync(ctx.data(ctx.expected.image));
    assert.ok(image.subarray(92).equals(Buffer.from(flash)), "the charger's flash holds the image");
    await driver.closeBox(page);
    assert.deepStrictEqual(view.problems, [], 'errors on the page');
  } catch (error) {
    throw view.explain(error);
  } finally {
    await view.close();
  }
}

const cases = [
  {
    name: 'the page runs the same table as the window',
    async run(ctx) {
      const view = await driver.openPage(ctx);
      try {
        const names = await driver.fakeCall(view.page, 'rowNames');
        assert.deepStrictEqual(names, ctx.expected.rows.map((r) => r.name));
      } finally {
        await view.close();
      }
    },
  },
];

run(
  'faultrows_test',
  {
    deadlineMs: 900000,
    // Each row has a page and a virtual clock of its own; most of a row's
    // real time is the page loading, which two cores overlap well.
    concurrency: 3,
    setUp: async () => {
      const ctx = await driver.setUp(dirs);
      ctx.expected.rows.forEach((row, index) => {
        if (only.length && !only.includes(row.name)) return;
        cases.push({ name: row.name, timeoutMs: 60000, run: (c) => rowCase(c, index, row) });
      });
      return ctx;
    },
    tearDown: (ctx) => ctx.close(),
  },
  cases
);
