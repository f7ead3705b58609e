// The page as the tests use it: served with the simulated charger beside it,
// opened in a fresh browser context with the fake navigator.hid in place, and
// driven as a user would: the Open button's file chooser, clicks and keys.
'use strict';

const fs = require('fs');
const path = require('path');
const { startServer } = require('./server');
const { launchBrowser, waitFor } = require('./browser');

// Folders given on the command line: --page DIR --test DIR --data DIR.
function folders(argv) {
  const get = (name) => {
    const at = argv.indexOf(name);
    if (at < 0 || !argv[at + 1]) throw new Error(`missing ${name} FOLDER`);
    return path.resolve(argv[at + 1]);
  };
  return { page: get('--page'), test: get('--test'), data: get('--data') };
}

async function setUp(dirs) {
  const server = await startServer({ '/': dirs.page, '/test/': dirs.test });
  let browser;
  try {
    browser = await launchBrowser();
  } catch (error) {
    await server.close();
    throw error;
  }
  const fake =
    fs.readFileSync(path.join(dirs.test, 'fakecharger.js'), 'utf8') +
    '\n' +
    fs.readFileSync(path.join(dirs.test, 'fakehid.js'), 'utf8');
  return {
    dirs,
    server,
    browser: browser.browser,
    fake,
    expected: JSON.parse(fs.readFileSync(path.join(dirs.data, 'expected.json'), 'utf8')),
    data: (name) => path.join(dirs.data, name),
    kill() {
      browser.kill();
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Opens the page. settings: row, chooser, granted, link, hop (see fakehid.js);
// noWebHid: a browser without WebHID; virtualTime: timers run in virtual time,
// so that a wait of seconds costs none and every row's timing is exact.
async function openPage(ctx, settings = {}) {
  const context = await ctx.browser.createBrowserContext();
  const page = await context.newPage();
  const problems = [];
  // Everything the page said, for a failure's message.
  const said = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
    said.push(`${message.type()}: ${message.text()}`);
  });
  const fake = {
    row: -1,
    chooser: 'first',
    granted: false,
    link: null,
    hop: false,
    wasmBase: '/test/',
    ...settings,
  };
  if (settings.noWebHid) await page.evaluateOnNewDocument('delete Navigator.prototype.hid;');
  else await page.evaluateOnNewDocument(`${ctx.fake}\ninstallFakeHid(${JSON.stringify(fake)});`);
  await page.goto(ctx.server.url + 'index.html', { timeout: 30000 });
  await waitFor('the page to load its engine', () => page.evaluate(() => document.body.dataset.ready === 'true'), 30000);
  if (!settings.noWebHid) {
    const error = await page.evaluate(() => window.voltrimFake.ready.then(() => window.voltrimFake.state.error));
    if (error) throw new Error(error);
  }
  // The file chooser is answered through a session of our own, whose
  // interception is in place before anything opens a chooser.
  const cdp = await page.createCDPSession();
  const choosers = [];
  cdp.on('Page.fileChooserOpened', (event) => choosers.push(event));
  await cdp.send('Page.enable');
  await cdp.send('Page.setInterceptFileChooserDialog', { enabled: true });
  page.voltrimChoosers = { cdp, opened: choosers };
  if (settings.virtualTime !== false) {
    await cdp.send('Emulation.setVirtualTimePolicy', { policy: 'advance' });
    if (!settings.noWebHid) await page.evaluate(() => window.voltrimFake.exactClock());
  }
  return {
    page,
    problems,
    // error, with what the page wrote to its console added to its message.
    explain(error) {
      const text = `\nthe page's console:\n${said.join('\n') || '(nothing)'}`;
      error.message += text;
      // A stack not yet formatted takes the new message in; one formatted already does not.
      if (error.stack && !error.stack.includes(text)) error.stack += text;
      return error;
    },
    async close() {
      await cdp.detach().catch(() => {});
      await context.close();
    },
  };
}

// A button pressed with Enter once it has the focus: the key's activation
// and the click it makes come in one input event. A mouse click comes as a
// press and a release, each its own round trip from here; in virtual time
// the release came more than five seconds after the press, the activation
// had lapsed, and the browser refused what needs it (a file chooser,
// requestDevice).
async function pressButton(page, selector) {
  await page.focus(selector);
  await page.keyboard.press('Enter');
}

// Open, through its file chooser; returns once the page has looked at the
// file (it shows the summary, or a box).
async function chooseFile(page, file, press = () => pressButton(page, '#open')) {
  const { cdp, opened } = page.voltrimChoosers;
  const before = await page.evaluate(() => document.body.dataset.opened || '0');
  opened.length = 0;
  await press();
  const chooser = await waitFor(`a file chooser for ${file}`, async () => opened.shift(), 10000);
  await cdp.send('DOM.setFileInputFiles', { files: [file], backendNodeId: chooser.backendNodeId });
  await waitFor(
    `the page to open ${file}`,
    () =>
      page.evaluate(
        (n) => (document.body.dataset.opened || '0') !== n || document.body.dataset.box === 'open',
        before
      ),
    10000
  );
}

// What the page shows: the heading, the text area, the progress bar, the box.
function snapshot(page) {
  return page.evaluate(() => {
    const progress = document.getElementById('progress');
    return {
      busy: document.body.dataset.busy === 'true',
      box: document.body.dataset.box === 'open',
      boxTitle: document.getElementById('box-title').textContent,
      boxText: document.getElementById('box-text').textContent,
      heading: document.getElementById('heading').textContent,
      text: document.getElementById('text').value,
      progressShown: !progress.hidden,
      progress: progress.value,
    };
  });
}

// Waits until the box is open; what the page shows then.
async function boxShown(page, what, ms = 30000) {
  return waitFor(what, async () => {
    const seen = await snapshot(page);
    return seen.box ? seen : null;
  }, ms);
}

async function closeBox(page) {
  await page.click('#box-ok');
  await waitFor('the box to close', async () => !(await snapshot(page)).box, 10000);
}

// Update, then the result box; what the page showed when it opened.
async function updateAndWait(page, ms = 60000) {
  await pressButton(page, '#update');
  return boxShown(page, 'the update to end in its result box', ms);
}

async function fakeCall(page, name, ...args) {
  return page.evaluate((n, a) => window.voltrimFake[n](...a), name, args);
}

module.exports = { folders, setUp, openPage, chooseFile, snapshot, boxShown, closeBox, updateAndWait, fakeCall, waitFor };
