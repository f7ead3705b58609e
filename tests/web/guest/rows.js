// Drives the page in the real-kernel guest's Chromium, where nobody clicks:
// drops the image on it, presses Update, and once the result box is open
// sends what the page shows to the guest's script (report.cgi). The charger
// is allowed to the page's address by the managed policy
// WebHidAllowDevicesForUrls, so Update finds it with getDevices() and asks
// no one. ?row=NAME says which row this is.
'use strict';

(async () => {
  const row = new URLSearchParams(location.search).get('row') || 'row';
  const report = (fields) =>
    fetch('/cgi-bin/report.cgi?row=' + encodeURIComponent(row), {
      method: 'POST',
      body: Object.entries(fields)
        .map(([key, value]) => `${key}=${String(value).replace(/\n/g, '\\n')}`)
        .join('\n') + '\n',
    });
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function until(what, check, ms) {
    const end = performance.now() + ms;
    while (!check()) {
      if (performance.now() > end) throw new Error(`waited ${ms} ms for ${what}`);
      await pause(100);
    }
  }
  try {
    const frame = document.getElementById('page');
    const page = () => frame.contentWindow;
    await until('the page to load its engine', () => page().document.body && page().document.body.dataset.ready === 'true', 300000);
    const doc = page().document;
    await report({ stage: 'ready', hid: typeof page().navigator.hid, devices: (await page().navigator.hid.getDevices()).length });
    const bytes = await (await fetch('/guest/charger.prg')).arrayBuffer();
    const transfer = new (page().DataTransfer)();
    transfer.items.add(new (page().File)([bytes], 'charger.prg'));
    doc.body.dispatchEvent(new (page().DragEvent)('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    await until('the page to open the image', () => doc.body.dataset.opened === '1', 60000);
    doc.getElementById('update').click();
    await until('the result box', () => doc.body.dataset.box === 'open', 900000);
    const progress = doc.getElementById('progress');
    await report({
      stage: 'done',
      title: doc.getElementById('box-title').textContent,
      text: doc.getElementById('box-text').textContent,
      progress: progress.hidden ? -1 : progress.value,
      log: doc.getElementById('text').value,
    });
  } catch (error) {
    await report({ stage: 'error', error: String(error) });
  }
})();
