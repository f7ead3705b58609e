// The page as a user meets it, against the simulated charger: its texts in
// English and Chinese, its controls from the keyboard with their labels,
// Open with its summary and its refusals, the way Update asks the browser
// for the charger, the refusals of an update (a damaged image, another
// model, no charger), a file dropped on the page, the guard while an update
// runs, and a browser without WebHID.
//
//   node page_test.js --page DIR --test DIR --data DIR
'use strict';

const fs = require('fs');
const { run, assert } = require('./lib/harness');
const driver = require('./lib/pagedriver');

const dirs = driver.folders(process.argv);

const ENGLISH = {
  open: '  Open',
  update: '  Update',
  language: '  简体中文',
  instructions: '1.Press button CH;\n2.Connect the power;\n3.Connect USB;\n4.Open the file and updates',
};
const CHINESE = {
  open: '  打开文件',
  update: '  更新固件',
  language: '  English',
  instructions: '1. 按住CH键;\n2. 连接电源;\n3. 连接USB;\n4. 打开文件，更新升级',
};
const CHARGER_FILTER = { vendorId: 0x0483, productId: 0x5750, usagePage: 0x8c, usage: 6 };

function labels(page) {
  return page.evaluate(() => {
    const label = (id) => document.querySelector(`#${id} span`).textContent;
    const named = (id) => document.getElementById(id).getAttribute('aria-label') || '';
    return {
      open: label('open'),
      update: label('update'),
      language: label('language'),
      names: ['open', 'update', 'language', 'text', 'progress'].map(named),
      lang: document.documentElement.lang,
    };
  });
}

async function withPage(ctx, settings, body) {
  const view = await driver.openPage(ctx, settings);
  try {
    await body(view.page, view);
    assert.deepStrictEqual(view.problems, [], 'errors on the page');
  } catch (error) {
    throw view.explain(error);
  } finally {
    await view.close();
  }
}

const fakeState = (page) => page.evaluate(() => ({ ...window.voltrimFake.state }));

const cases = [
  {
    name: "the window's texts, in English and in Chinese, and back",
    run: (ctx) =>
      withPage(ctx, {}, async (page) => {
        const titles = await page.evaluate(() => [document.title, document.querySelector('h1').textContent]);
        assert.strictEqual(titles[0], 'Voltrim V2');
        assert.match(titles[1], /^Voltrim V\d+\.\d+\.\d+$/);
        let seen = await driver.snapshot(page);
        assert.strictEqual(seen.heading, '  Operation instructions');
        assert.strictEqual(seen.text, ENGLISH.instructions);
        assert.strictEqual(seen.progressShown, false);
        let l = await labels(page);
        assert.deepStrictEqual([l.open, l.update, l.language, l.lang], [ENGLISH.open, ENGLISH.update, ENGLISH.language, 'en']);

        await page.click('#language');
        seen = await driver.snapshot(page);
        assert.strictEqual(seen.heading, '  操作指导');
        assert.strictEqual(seen.text, CHINESE.instructions);
        l = await labels(page);
        assert.deepStrictEqual([l.open, l.update, l.language, l.lang], [CHINESE.open, CHINESE.update, CHINESE.language, 'zh-CN']);

        await page.click('#language');
        assert.strictEqual((await driver.snapshot(page)).text, ENGLISH.instructions);
        assert.strictEqual((await labels(page)).language, ENGLISH.language);
      }),
  },
  {
    name: 'every control has a name and is reached with Tab, in order',
    run: (ctx) =>
      withPage(ctx, {}, async (page) => {
        const order = [];
        for (let i = 0; i < 5; ++i) {
          await page.keyboard.press('Tab');
          order.push(await page.evaluate(() => document.activeElement.id));
        }
        assert.deepStrictEqual(order, ['open', 'update', 'language', 'text', 'site']);
        for (const lang of [0, 1]) {
          const names = (await labels(page)).names;
          assert.ok(names.every((n) => n.length > 0), `a control without a name: ${JSON.stringify(names)}`);
          if (lang === 0) await page.click('#language');
        }
      }),
  },
  {
    name: 'Open shows the summary; a damaged header gets the Illegal file box and the summary stays',
    run: (ctx) =>
      withPage(ctx, {}, async (page) => {
        await driver.chooseFile(page, ctx.data('charger.prg'));
        let seen = await driver.snapshot(page);
        assert.strictEqual(seen.text, ctx.expected.summary);
        assert.strictEqual(seen.heading, '  Firmware info');

        await driver.chooseFile(page, ctx.data('damaged-header.prg'));
        seen = await driver.boxShown(page, 'the Illegal file box');
        assert.deepStrictEqual([seen.boxTitle, seen.boxText], ['Error', 'Illegal file']);
        await driver.closeBox(page);
        assert.strictEqual((await driver.snapshot(page)).text, ctx.expected.summary);

        await page.click('#language');
        seen = await driver.snapshot(page);
        assert.strictEqual(seen.heading, '  固件信息');
        assert.strictEqual(seen.text, ctx.expected.summary, 'the language leaves the summary alone');
      }),
  },
  {
    name: 'Update without a file: the Please select file warning, and no charger asked for',
    run: (ctx) =>
      withPage(ctx, {}, async (page) => {
        await page.click('#update');
        const seen = await driver.boxShown(page, 'the warning');
        assert.deepStrictEqual([seen.boxTitle, seen.boxText], ['Warning', 'Please select file']);
        assert.strictEqual(seen.text, ENGLISH.instructions);
        await driver.closeBox(page);
        assert.strictEqual((await fakeState(page)).requestDeviceCalls, 0);
      }),
  },
  {
    name: 'the update refuses a damaged payload and another model as the window does',
    run: async (ctx) => {
      for (const [file, expected] of Object.entries(ctx.expected.refusedImages)) {
        await withPage(ctx, {}, async (page) => {
          await driver.chooseFile(page, ctx.data(file));
          const seen = await driver.updateAndWait(page);
          assert.strictEqual(seen.text, expected.log, file);
          assert.strictEqual(seen.progress, expected.progress, file);
          assert.deepStrictEqual([seen.boxTitle, seen.boxText], ['错误', 'Upgrade failed'], file);
          await driver.closeBox(page);
        });
      }
    },
  },
  {
    name: 'Update asks the browser for the charger once, with its filter, and then uses the one allowed',
    run: (ctx) =>
      withPage(ctx, {}, async (page) => {
        await driver.chooseFile(page, ctx.data('charger.prg'));
        let seen = await driver.updateAndWait(page);
        assert.strictEqual(seen.text, ctx.expected.succeededLog);
        let state = await fakeState(page);
        assert.strictEqual(state.requestDeviceCalls, 1);
        assert.deepStrictEqual(state.filters, [CHARGER_FILTER]);
        await driver.closeBox(page);

        seen = await driver.updateAndWait(page);
        assert.strictEqual(seen.text, ctx.expected.succeededLog);
        state = await fakeState(page);
        assert.strictEqual(state.requestDeviceCalls, 1, 'the second update asked again');
        assert.ok(state.getDevicesCalls >= 2);
        await driver.closeBox(page);
      }),
  },
  {
    name: 'a charger the browser allows already is used without asking',
    run: (ctx) =>
      withPage(ctx, { granted: true }, async (page) => {
        await driver.chooseFile(page, ctx.data('charger.prg'));
        const seen = await driver.updateAndWait(page);
        assert.strictEqual(seen.text, ctx.expected.succeededLog);
        assert.strictEqual((await fakeState(page)).requestDeviceCalls, 0);
        await driver.closeBox(page);
      }),
  },
  {
    name: 'no charger picked in the chooser: No charger found, as the window says it',
    run: (ctx) =>
      withPage(ctx, { chooser: 'cancel' }, async (page) => {
        const noCharger = ctx.expected.rows.find((r) => r.name === 'NoCharger');
        await driver.chooseFile(page, ctx.data('charger.prg'));
        const seen = await driver.updateAndWait(page);
        assert.strictEqual(seen.text, noCharger.log);
        assert.strictEqual(seen.progressShown, false);
        assert.deepStrictEqual([seen.boxTitle, seen.boxText], ['错误', 'Upgrade failed']);
        await driver.closeBox(page);
      }),
  },
  {
    name: 'a whole update from the keyboard alone',
    run: (ctx) =>
      withPage(ctx, {}, async (page) => {
        await page.keyboard.press('Tab');
        assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'open');
        await driver.chooseFile(page, ctx.data('charger.prg'), () => page.keyboard.press('Enter'));
        assert.strictEqual((await driver.snapshot(page)).text, ctx.expected.summary);
        await page.keyboard.press('Tab');
        assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'update');
        await page.keyboard.press('Enter');
        const seen = await driver.boxShown(page, 'the result box');
        assert.strictEqual(seen.text, ctx.expected.succeededLog);
        assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'box-ok');
        await page.keyboard.press('Enter');
        await driver.waitFor('the box to close', async () => !(await driver.snapshot(page)).box, 10000);
      }),
  },
  {
    name: 'a file dropped on the page is opened',
    run: (ctx) =>
      withPage(ctx, {}, async (page) => {
        const bytes = Array.from(fs.readFileSync(ctx.data('charger.prg')));
        await page.evaluate((content) => {
          const transfer = new DataTransfer();
          transfer.items.add(new File([new Uint8Array(content)], 'charger.prg'));
          document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        }, bytes);
        await driver.waitFor('the summary', async () => (await driver.snapshot(page)).text === ctx.expected.summary, 10000);
        const seen = await driver.updateAndWait(page);
        assert.strictEqual(seen.text, ctx.expected.succeededLog);
        await driver.closeBox(page);
      }),
  },
  {
    name: 'while an update runs, Update, Open and Language do nothing',
    run: async (ctx) => {
      const row = ctx.expected.rows.findIndex((r) => r.name === 'EraseNeverAnswered');
      await withPage(ctx, { row, virtualTime: false }, async (page) => {
        await driver.chooseFile(page, ctx.data('charger.prg'));
        await page.click('#update');
        await driver.waitFor('the erase to start', async () => (await driver.snapshot(page)).text.includes('Erasure app'), 20000);
        const before = await driver.snapshot(page);
        await page.click('#update');
        await page.click('#language');
        page.voltrimChoosers.opened.length = 0;
        await page.click('#open');
        await new Promise((r) => setTimeout(r, 300));
        const during = await driver.snapshot(page);
        assert.strictEqual(page.voltrimChoosers.opened.length, 0, 'Open showed its chooser');
        assert.strictEqual((await labels(page)).language, ENGLISH.language, 'Language switched');
        assert.strictEqual((await fakeState(page)).requestDeviceCalls, 1, 'Update asked again');
        assert.ok(during.busy && before.busy);
        assert.ok(during.text.startsWith(before.text), 'the log started over');
      });
    },
  },
  {
    name: 'a browser without WebHID gets one line naming the browsers that work',
    run: (ctx) =>
      withPage(ctx, { noWebHid: true }, async (page) => {
        const line = () =>
          page.evaluate(() => {
            const p = document.getElementById('no-webhid');
            return { shown: !p.hidden, text: p.textContent, role: p.getAttribute('role') };
          });
        let seen = await line();
        assert.ok(seen.shown);
        assert.strictEqual(seen.role, 'alert');
        for (const browser of ['Chrome', 'Edge', 'Opera']) assert.ok(seen.text.includes(browser), seen.text);
        assert.ok(!seen.text.includes('\n'));
        assert.strictEqual(await page.evaluate(() => document.getElementById('update').disabled), true);
        await page.click('#language');
        seen = await line();
        assert.ok(seen.text.includes('Chrome') && seen.text.includes('浏览器'), seen.text);
      }),
  },
];

run(
  'page_test',
  {
    deadlineMs: 280000,
    setUp: () => driver.setUp(dirs),
    tearDown: (ctx) => ctx.close(),
  },
  cases
);
