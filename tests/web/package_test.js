// The package voltrim-web-<version>.zip: it holds the page in a folder of its
// own with the licence and the hosting note; the page's files together stay
// under 2 MiB; served from the unpacked folder the page asks for nothing but
// its own files, and once loaded it updates a charger with the network gone.
//
//   node package_test.js --page DIR --test DIR --data DIR --zip FILE --files "a;b;..." --cmake CMAKE
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { run, assert } = require('./lib/harness');
const driver = require('./lib/pagedriver');
const { startServer } = require('./lib/server');

const argv = process.argv;
const arg = (name) => argv[argv.indexOf(name) + 1];
const dirs = driver.folders(argv);
const zip = path.resolve(arg('--zip'));
const files = arg('--files').split(';');
const PAGE_BUDGET = 2 * 1024 * 1024;

let scratch = null; // the temporary folder the zip is unpacked in
let unpacked = null; // the page's folder in it

const cases = [
  {
    name: 'the zip holds the page, the licence and the note in one folder',
    async run() {
      scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'voltrim-web-zip-'));
      execFileSync(arg('--cmake'), ['-E', 'tar', 'xf', zip], { cwd: scratch, timeout: 60000 });
      const top = fs.readdirSync(scratch);
      assert.deepStrictEqual(top, [path.basename(zip, '.zip')]);
      const folder = path.join(scratch, top[0]);
      for (const file of [...files, 'LICENSE.txt', 'README.txt'])
        assert.ok(fs.existsSync(path.join(folder, file)), `${file} is missing`);
      unpacked = folder;
    },
  },
  {
    name: "the page's files together stay under 2 MiB",
    async run() {
      let total = 0;
      for (const file of files) total += fs.statSync(path.join(unpacked, file)).size;
      console.log(`     page files: ${files.length}, ${total} bytes (${(total / 1048576).toFixed(3)} MiB)`);
      assert.ok(total < PAGE_BUDGET, `${total} bytes`);
    },
  },
  {
    name: 'the page asks for nothing but its own files, and updates with the network gone, under a strict CSP',
    async run(ctx) {
      // The policy docs/web.md gives hosts.
      const policy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; img-src 'self'; style-src 'self'";
      const server = await startServer({ '/': unpacked, '/test/': dirs.test }, { 'Content-Security-Policy': policy });
      const foreign = [];
      try {
        const local = { ...ctx, server };
        const view = await driver.openPage(local, { virtualTime: false });
        try {
          view.page.on('request', (request) => {
            if (!request.url().startsWith(server.url) && !request.url().startsWith('data:')) foreign.push(request.url());
          });
          await view.page.reload();
          await driver.waitFor('the page to load', () => view.page.evaluate(() => document.body.dataset.ready === 'true'), 30000);
          await view.page.evaluate(() => window.voltrimFake.ready.then(() => true));
          const asked = server.requests.filter((p) => !p.startsWith('/test/'));
          await view.page.setOfflineMode(true);
          await driver.chooseFile(view.page, ctx.data('charger.prg'));
          const seen = await driver.updateAndWait(view.page);
          assert.strictEqual(seen.text, ctx.expected.succeededLog);
          assert.deepStrictEqual(foreign, [], 'requests beyond the page');
          assert.deepStrictEqual(view.problems, [], 'errors on the page (a refused script or style among them)');
          for (const file of files)
            assert.ok(asked.includes('/' + file), `the page never asked for ${file}: ${asked.join(' ')}`);
        } finally {
          await view.close();
        }
      } finally {
        await server.close();
      }
    },
  },
];

run(
  'package_test',
  {
    deadlineMs: 280000,
    setUp: () => driver.setUp(dirs),
    tearDown: async (ctx) => {
      await ctx.close();
      if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
    },
  },
  cases
);
