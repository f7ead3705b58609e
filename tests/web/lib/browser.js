// Debian's Chromium, headless, driven by puppeteer-core: started with a fresh
// profile that is removed afterwards, and with the switches that keep it off
// the network (this machine reaches no host but itself). Every wait has a
// bound; what was waited on is said when the bound is reached.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (error) {
  console.error('the browser tests need puppeteer-core: run tests/web/install-npm.sh (tools/install-deps.sh --web does)');
  process.exit(2);
}

const CHROMIUM = process.env.VOLTRIM_CHROMIUM || '/usr/bin/chromium';

async function launchBrowser() {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`no Chromium at ${CHROMIUM}: tools/install-deps.sh --web installs it`);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'voltrim-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: 60000,
    protocolTimeout: 120000,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-quic',
      '--no-first-run',
      '--disable-dev-shm-usage',
      `--user-data-dir=${profile}`,
    ],
  });
  const process_ = browser.process();
  return {
    browser,
    async close() {
      await Promise.race([browser.close().catch(() => {}), new Promise((r) => setTimeout(r, 10000))]);
      if (process_ && process_.exitCode === null && process_.signalCode === null) process_.kill('SIGKILL');
      fs.rmSync(profile, { recursive: true, force: true });
    },
    kill() {
      if (process_ && process_.exitCode === null) process_.kill('SIGKILL');
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Polls check (an async function) until it gives a truthy value, every 20 ms
// of real time, for at most ms; throws what it waited for after that.
async function waitFor(what, check, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited ${ms} ms for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

module.exports = { launchBrowser, waitFor };
