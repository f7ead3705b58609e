// Drives the page in the real-kernel guest's Chromium, where nobody clicks:
// drops the image on it, then for each row waits until the guest's script
// has the row's charger in place (it puts /guest/go-ROW up), presses Update,
// and once the result box is open sends what the page shows to the script
// (report.cgi) and closes the box. The charger is allowed to the page's
// address by the managed policy WebHidAllowDevicesForUrls, so Update finds
// it with getDevices() and asks no one.
'use strict';

const ROWS = ['update', 'unplug'];

(async () => {
  let row = 'start';
  const report = (fields) =>
    fetch('/cgi-bin/report.cgi?row=' + row, {
      method: 'POST',
      body:
        Object.entries(fields)
          .map(([key, value]) => `${key}=${String(value).replace(/\n/g, '\\n')}`)
          .join('\n') + '\n',
    });
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function until(what, check, ms) {
    const end = performance.now() + ms;
    while (!(await check())) {
      if (performance.now() > end) throw new Error(`waited ${ms} ms for ${what}`);
      await pause(200);
    }
  }
  try {
    const frame = document.getElementById('page');
    const page = () => frame.contentWindow;
    await until('the page to load its engine', () => page().document.body && page().document.body.dataset.ready === 'true', 900000);
    const doc = page().document;
    await report({ stage: 'ready', hid: typeof page().navigator.hid });
    const bytes = await (await fetch('/guest/charger.prg')).arrayBuffer();
    const transfer = new (page().DataTransfer)();
    transfer.items.add(new (page().File)([bytes], 'charger.prg'));
    doc.body.dispatchEvent(new (page().DragEvent)('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    await until('the page to open the image', () => doc.body.dataset.opened === '1', 60000);
    for (row of ROWS) {
      await until(`the charger of row ${row}`, async () => (await fetch(`/guest/go-${row}`, { method: 'HEAD' })).ok, 900000);
      await report({ stage: 'started', devices: (await page().navigator.hid.getDevices()).length });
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
      doc.getElementById('box-ok').click();
      await until('the box to close', () => doc.body.dataset.box !== 'open', 60000);
    }
  } catch (error) {
    await report({ stage: 'error', error: String(error) });
  }
})();
