// The browser's side of the WebHID backend (webhid_platform.cpp): the HID
// devices this page may use, their handles, and the input reports that came
// in for each open handle. Linked into the module ahead of its code, so that
// the backend's EM_JS functions find it in the module's scope.
//
// A HIDDevice of WebHID is one HID interface with all its top-level
// collections, as a hidraw node is on Linux: an interface is listed once and
// answers for the charger's collection when it has one, else for its first.
// Nothing here waits by spinning: every wait is a promise that an input
// report, the device's disconnection, a finished write or a timer settles.
var voltrimWebHid = (function () {
  'use strict';

  // The charger's boot loader collection; the C++ side holds the same values.
  const CHARGER_USAGE_PAGE = 0x8c;
  const CHARGER_USAGE = 6;
  // Input reports kept per open handle that nobody has read yet. Like a
  // hidraw node's queue, a full queue drops what arrives next.
  const QUEUE_LIMIT = 64;

  // Every device seen since the page loaded, so that a device keeps its path
  // from one enumeration to the next.
  const known = [];
  let snapshot = [];
  const handles = new Map();
  let nextHandle = 1;
  // The devices whose close() has not finished; an open waits for it.
  const closing = new Map();
  let lastFailure = { operation: '', path: '', reason: '' };
  let disconnectWatched = false;

  function pathOf(device) {
    let index = known.indexOf(device);
    if (index < 0) {
      known.push(device);
      index = known.length - 1;
    }
    return 'webhid:' + index;
  }

  function deviceOf(path) {
    const match = /^webhid:(\d+)$/.exec(path);
    return match ? known[Number(match[1])] : undefined;
  }

  function fail(operation, path, error) {
    const reason = error && error.name ? error.name + ': ' + error.message : String(error);
    lastFailure = { operation, path, reason };
  }

  // The byte length of the longest report in a list of a collection's
  // reports, with the report ID byte that Windows counts for every device.
  function reportLength(reports) {
    let longest = 0;
    for (const report of reports || []) {
      let bits = 0;
      for (const item of report.items || []) bits += (item.reportSize || 0) * (item.reportCount || 0);
      longest = Math.max(longest, Math.ceil(bits / 8));
    }
    return longest > 0 ? longest + 1 : 0;
  }

  function collectionOf(device) {
    const collections = device.collections || [];
    return (
      collections.find((c) => c.usagePage === CHARGER_USAGE_PAGE && c.usage === CHARGER_USAGE) ||
      collections[0]
    );
  }

  function watchDisconnects(hid) {
    if (disconnectWatched) return;
    disconnectWatched = true;
    hid.addEventListener('disconnect', (event) => {
      for (const h of handles.values()) {
        if (h.device !== event.device) continue;
        if (h.io && !h.gone) fail('keep', h.path, 'the device was disconnected');
        h.gone = true;
        if (h.wake) h.wake(-1);
        if (h.write && h.write.wake) h.write.wake(-1);
      }
    });
  }

  function wait(h, holder, timeoutMs) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        holder.wake = null;
        resolve(0);
      }, timeoutMs);
      holder.wake = (value) => {
        clearTimeout(timer);
        holder.wake = null;
        resolve(value);
      };
    });
  }

  return {
    lastFailure: () => lastFailure,

    // Takes the snapshot; false when this browser has no WebHID or lists nothing.
    async enumerate() {
      snapshot = [];
      const hid = typeof navigator !== 'undefined' ? navigator.hid : undefined;
      if (!hid) {
        fail('list the HID devices', '', 'this browser has no WebHID');
        return false;
      }
      watchDisconnects(hid);
      try {
        snapshot = await hid.getDevices();
      } catch (error) {
        fail('list the HID devices', '', error);
        return false;
      }
      return true;
    },
    release() {
      snapshot = [];
    },
    count: () => snapshot.length,
    path: (index) => (index < snapshot.length ? pathOf(snapshot[index]) : ''),

    probe(path) {
      const device = deviceOf(path);
      if (!device) return -1;
      const id = nextHandle++;
      handles.set(id, { device, path, io: false });
      return id;
    },
    attributes(id) {
      const h = handles.get(id);
      return h ? [h.device.vendorId, h.device.productId] : null;
    },
    capabilities(id) {
      const h = handles.get(id);
      const collection = h && collectionOf(h.device);
      if (!collection) return null;
      return [
        collection.usagePage,
        collection.usage,
        reportLength(collection.inputReports),
        reportLength(collection.outputReports),
      ];
    },

    async openIo(path) {
      const device = deviceOf(path);
      if (!device) return -1;
      try {
        if (closing.has(device)) await closing.get(device);
        if (!device.opened) await device.open();
      } catch (error) {
        fail('open for reading and writing', path, error);
        return -1;
      }
      const id = nextHandle++;
      const h = { device, path, io: true, queue: [], gone: false, pending: '', wake: null, write: null };
      h.listener = (event) => {
        if (h.queue.length >= QUEUE_LIMIT) return;
        const data = new Uint8Array(event.data.buffer, event.data.byteOffset, event.data.byteLength);
        const bytes = new Uint8Array(data.length + 1);
        bytes[0] = event.reportId;
        bytes.set(data, 1);
        h.queue.push(bytes);
        if (h.wake) h.wake(1);
      };
      device.addEventListener('inputreport', h.listener);
      handles.set(id, h);
      return id;
    },

    close(id) {
      const h = handles.get(id);
      if (!h) return;
      handles.delete(id);
      if (!h.io) return;
      h.device.removeEventListener('inputreport', h.listener);
      if (h.wake) h.wake(-1);
      for (const other of handles.values()) if (other.io && other.device === h.device) return;
      // Not awaited: the next open of the device waits for it instead.
      const done = h.device
        .close()
        .catch(() => {})
        .then(() => closing.delete(h.device));
      closing.set(h.device, done);
    },

    // 1: a report is there to take; 0: the read is under way; -1: failed.
    startRead(id) {
      const h = handles.get(id);
      if (!h || !h.io || h.gone || h.pending) return -1;
      if (h.queue.length) return 1;
      h.pending = 'read';
      return 0;
    },
    // Copies the oldest report into the heap at pointer, at most length bytes; its count.
    take(id, pointer, length) {
      const h = handles.get(id);
      const bytes = h && h.queue.shift();
      if (!bytes) return -1;
      const n = Math.min(length, bytes.length);
      HEAPU8.set(bytes.subarray(0, n), pointer);
      h.pending = '';
      return n;
    },
    // The write's bytes are copied here, so the caller's buffer is free at once.
    startWrite(id, pointer, length) {
      const h = handles.get(id);
      if (!h || !h.io || h.gone || h.pending || length < 1) return -1;
      const reportId = HEAPU8[pointer];
      const data = HEAPU8.slice(pointer + 1, pointer + length);
      const write = { state: 0, wake: null };
      h.write = write;
      h.pending = 'write';
      let sent;
      try {
        sent = h.device.sendReport(reportId, data);
      } catch (error) {
        fail('write a report to', h.path, error);
        h.pending = '';
        return -1;
      }
      sent.then(
        () => {
          write.state = 1;
          if (write.wake) write.wake(1);
        },
        (error) => {
          if (h.write === write) fail('write a report to', h.path, error);
          write.state = -1;
          if (write.wake) write.wake(-1);
        }
      );
      return 0;
    },
    // For the transfer under way: 1 when it completed (a read's report is then
    // there to take), 0 when timeoutMs passed first, -1 when it failed.
    async waitPending(id, timeoutMs) {
      const h = handles.get(id);
      if (!h || !h.pending) return -1;
      if (h.pending === 'read') {
        if (h.queue.length) return 1;
        if (h.gone) return -1;
        return wait(h, h, timeoutMs);
      }
      const write = h.write;
      if (write.state !== 0) {
        h.pending = '';
        return write.state;
      }
      const state = await wait(h, write, timeoutMs);
      if (state !== 0) h.pending = '';
      return state;
    },
    // Forgets the transfer under way. A read never writes into memory outside
    // take(), and a write's bytes were copied when it started, so nothing of
    // it can land anywhere later.
    cancel(id) {
      const h = handles.get(id);
      if (!h) return;
      h.pending = '';
      h.write = null;
      if (h.wake) h.wake(0);
    },
  };
})();
