// A navigator.hid for the browser tests, backed by the simulated charger
// compiled to WebAssembly (fakecharger.cpp): the page finds, opens and
// updates it through the WebHID calls it would make on a real charger.
//
// The tests put this file's function into the page before any script of the
// page runs, after the charger module's loader (createFakeCharger), and call
// it with their settings:
//   row       the fault table's row that scripts the charger; -1 a sound one
//   chooser   what the browser's device chooser does: 'first' picks the first
//             device that fits the filters, 'cancel' picks none
//   granted   true: the charger is allowed from the start (getDevices lists it)
//   link      null, or { reportMs, flashBytes } for the benchmark's link
//   hop       true in real time: settle through messages, so that chains of
//             short timers are not slowed down to 4 ms each by the browser,
//             and the last millisecond before a report is due is not overslept
//   wasmBase  where the module's .wasm is served
// window.voltrimFake tells the tests what happened.
function installFakeHid(settings) {
  'use strict';

  // In virtual time the browser's clock moves by whole milliseconds, as the
  // timers ask, but performance.now() hides where it stands: it comes in
  // steps of 0.1 ms with a random offset of up to a step. Whole milliseconds
  // then read as 4999.9 or 5000.1, and a row whose reply comes 1 ms after the
  // page's wait ends could go either way. Once the tests have the page in
  // virtual time (exactClock()), performance.now() gives the whole
  // milliseconds that passed since then, for the page and the charger alike.
  const browserNow = performance.now.bind(performance);
  let exact = null; // { from: the browser's reading then, at: our value then }
  performance.now = () => (exact ? exact.at + Math.round(browserNow() - exact.from) : browserNow());

  const state = {
    requestDeviceCalls: 0,
    getDevicesCalls: 0,
    filters: null,
    opens: 0,
    inputReports: 0,
    error: '',
  };
  const ready = createFakeCharger({ locateFile: (file) => settings.wasmBase + file }).then((m) => {
    m._fake_new(settings.row, performance.now());
    if (settings.link) m._fake_set_link(settings.link.reportMs, settings.link.flashBytes);
    return m;
  });
  ready.catch((error) => {
    state.error = 'the simulated charger did not load: ' + error;
  });

  const channel = new MessageChannel();
  const hopped = [];
  channel.port1.onmessage = () => hopped.shift()();
  function settle(action) {
    if (!settings.hop) return action();
    hopped.push(action);
    channel.port2.postMessage(0);
  }
  // Runs action once performance.now() has reached timeMs, in a task of its
  // own as a report from the browser would come. In real time a timer comes
  // up to a millisecond late, long for a link that moves a report each
  // millisecond, so one queue of actions, in the order of their times, is
  // driven by one chain: a timer while the next action is more than 2 ms
  // away, then a wait on the clock in the page's thread, then a message.
  // Messages all the way made garbage enough for the collector to stop the
  // page for milliseconds, a few hundred times an update; and a timer of a
  // later action waited behind an earlier action's messages. (In virtual
  // time only timers move the clock, and they come exactly on time.)
  const waiting = []; // { timeMs, action }, by time, then in the order given
  const TIMER_FROM_MS = 2;
  const MESSAGE = 'message';
  let pending = null; // what brings the next tick: a timer's id, MESSAGE or nothing
  function at(timeMs, action) {
    if (!settings.hop) {
      const left = timeMs - performance.now();
      if (left <= 0) return settle(action);
      return void setTimeout(() => at(timeMs, action), Math.ceil(left));
    }
    let i = waiting.length;
    while (i > 0 && waiting[i - 1].timeMs > timeMs) --i;
    waiting.splice(i, 0, { timeMs, action });
    if (pending === null) return kick();
    // A timer set for a later action would come too late for this one.
    if (i === 0 && pending !== MESSAGE) {
      clearTimeout(pending);
      kick();
    }
  }
  function kick() {
    pending = MESSAGE;
    hopped.push(tick);
    channel.port2.postMessage(0);
  }
  // One due action a task, and its promises settle before the next wait.
  function tick() {
    pending = null;
    if (waiting.length === 0) return;
    if (waiting[0].timeMs <= performance.now()) {
      waiting.shift().action();
      if (pending === null && waiting.length > 0) kick();
      return;
    }
    const left = waiting[0].timeMs - performance.now();
    if (left > TIMER_FROM_MS) {
      pending = setTimeout(tick, Math.floor(left) - 1);
      return;
    }
    while (performance.now() < waiting[0].timeMs);
    kick();
  }

  function syncClock(m) {
    m._fake_set_now(performance.now());
  }

  function reportsOf(length) {
    if (length <= 1) return [];
    return [{ reportId: 0, items: [{ reportSize: 8, reportCount: length - 1, usagePage: 0xff00 }] }];
  }

  const hid = new EventTarget();
  const devices = new Map(); // path → FakeDevice
  const granted = new Set();

  class FakeDevice extends EventTarget {
    constructor(path, d) {
      super();
      this.path = path;
      this.vendorId = d[0];
      this.productId = d[1];
      this.productName = 'Simulated charger';
      this.collections = [
        {
          usagePage: d[2],
          usage: d[3],
          type: 1,
          children: [],
          inputReports: reportsOf(d[4]),
          outputReports: reportsOf(d[5]),
          featureReports: [],
        },
      ];
      this.handle = -1;
      this.generation = 0;
      this.oninputreport = null;
    }
    get opened() {
      return this.handle >= 0;
    }
    async open() {
      const m = await ready;
      if (this.opened) throw new DOMException('The device is already open.', 'InvalidStateError');
      syncClock(m);
      const pathBytes = m.lengthBytesUTF8(this.path) + 1;
      const p = m._malloc(pathBytes);
      m.stringToUTF8(this.path, p, pathBytes);
      this.handle = m._fake_open(p);
      m._free(p);
      if (this.handle < 0) throw new DOMException('Failed to open the device.', 'NotAllowedError');
      ++state.opens;
      this.generation++;
      this.pump(m);
    }
    async close() {
      const m = await ready;
      if (this.handle >= 0) m._fake_close(this.handle);
      this.handle = -1;
      this.generation++;
    }
    async forget() {
      await this.close();
      granted.delete(this.path);
    }
    async sendReport(reportId, data) {
      const m = await ready;
      if (!this.opened) throw new DOMException('The device must be opened first.', 'InvalidStateError');
      const body = ArrayBuffer.isView(data)
        ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
        : new Uint8Array(data);
      const n = body.length + 1;
      const p = m._malloc(n);
      m.HEAPU8[p] = reportId;
      m.HEAPU8.set(body, p + 1);
      syncClock(m);
      const doneAt = m._fake_write(this.handle, p, n);
      m._free(p);
      if (m._fake_vanished()) this.unplug(doneAt >= 0 ? doneAt : performance.now());
      if (doneAt < 0) throw new DOMException('Failed to write the report.', 'NotAllowedError');
      this.pump(m);
      await new Promise((resolve) => at(doneAt, resolve));
    }
    // Fetches what the charger will send and delivers each report at its time.
    pump(m) {
      const generation = this.generation;
      for (;;) {
        const length = m._fake_next_report(this.handle);
        if (length <= 0) break;
        const bytes = m.HEAPU8.slice(m._fake_report(), m._fake_report() + length);
        at(m._fake_due(), () => {
          if (this.generation !== generation || !this.opened) return;
          ++state.inputReports;
          const event = new Event('inputreport');
          event.device = this;
          event.reportId = bytes[0];
          event.data = new DataView(bytes.buffer, 1, bytes.length - 1);
          if (this.oninputreport) this.oninputreport(event);
          this.dispatchEvent(event);
        });
      }
    }
    // The charger leaves the bus: the device closes, and the page hears of
    // it in a task of its own, after the write that took it away completed.
    unplug(atMs) {
      this.generation++;
      const generation = this.generation;
      const later = (action) => setTimeout(() => at(atMs, action), 0);
      later(() => {
        if (this.generation !== generation) return;
        this.handle = -1;
        this.generation++;
        devices.delete(this.path);
        const event = new Event('disconnect');
        event.device = this;
        hid.dispatchEvent(event);
      });
    }
  }

  async function listed() {
    const m = await ready;
    syncClock(m);
    const out = m._malloc(6 * 4);
    const found = [];
    const n = m._fake_list();
    for (let i = 0; i < n; ++i) {
      const path = m.UTF8ToString(m._fake_describe(i, out));
      if (!path) continue;
      const d = Array.from(m.HEAPU32.subarray(out >> 2, (out >> 2) + 6));
      if (!devices.has(path)) devices.set(path, new FakeDevice(path, d));
      found.push(devices.get(path));
    }
    m._fake_end_list();
    m._free(out);
    return found;
  }

  function fits(device, filter) {
    if (filter.vendorId !== undefined && filter.vendorId !== device.vendorId) return false;
    if (filter.productId !== undefined && filter.productId !== device.productId) return false;
    return device.collections.some(
      (c) =>
        (filter.usagePage === undefined || filter.usagePage === c.usagePage) &&
        (filter.usage === undefined || filter.usage === c.usage)
    );
  }

  hid.getDevices = async () => {
    ++state.getDevicesCalls;
    const all = await listed();
    if (settings.granted) for (const d of all) granted.add(d.path);
    return all.filter((d) => granted.has(d.path));
  };
  hid.requestDevice = async (options) => {
    ++state.requestDeviceCalls;
    state.filters = options && options.filters;
    if (!navigator.userActivation || !navigator.userActivation.isActive)
      throw new DOMException('Must be handling a user gesture to show a permission request.', 'SecurityError');
    if (settings.chooser === 'cancel') return [];
    const chosen = (await listed()).find((d) => (options.filters || []).some((f) => fits(d, f)));
    if (!chosen) return [];
    granted.add(chosen.path);
    return [chosen];
  };
  hid.onconnect = null;
  hid.ondisconnect = null;

  Object.defineProperty(Navigator.prototype, 'hid', { configurable: true, get: () => hid });

  window.voltrimFake = {
    state,
    ready,
    exactClock() {
      const from = browserNow();
      exact = { from, at: Math.ceil(from) + 1 };
    },
    // A new charger in place of the old one, under another row (-1: sound).
    async reset(row) {
      const m = await ready;
      for (const device of devices.values()) {
        device.handle = -1;
        device.generation++;
      }
      devices.clear();
      m._fake_new(row, performance.now());
      if (settings.link) m._fake_set_link(settings.link.reportMs, settings.link.flashBytes);
    },
    async rowNames() {
      const m = await ready;
      const names = [];
      for (let i = 0; i < m._fake_rows(); ++i) names.push(m.UTF8ToString(m._fake_row_name(i)));
      return names;
    },
    async charger() {
      const m = await ready;
      const commands = m._malloc(4 * 4096);
      const n = Math.min(m._fake_commands(commands, 4096), 4096);
      const result = {
        commands: Array.from(m.HEAP32.subarray(commands >> 2, (commands >> 2) + n)),
        reportsTried: m._fake_reports_tried(),
        reportsMoved: m._fake_reports_moved(),
        reportsTaken: m._fake_reports_taken(),
        restarts: m._fake_restarts(),
      };
      m._free(commands);
      return result;
    },
    async flash(length) {
      const m = await ready;
      const n = Math.min(length, m._fake_flash_size());
      return Array.from(m.HEAPU8.subarray(m._fake_flash(), m._fake_flash() + n));
    },
  };
}
