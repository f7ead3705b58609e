// The page's commands: Open (a file button, or a file dropped on the page),
// Update, Language, the live log and progress of an update, and its result.
// What an update does is the engine's (voltrim-engine.js, compiled from the
// same C++ as the program); its texts and its log come from there too, so the
// page shows exactly what the window shows.
'use strict';

(function () {
  // The charger's boot loader interface, as the browser's device chooser is asked for it.
  const CHARGER_FILTER = { vendorId: 0x0483, productId: 0x5750, usagePage: 0x8c, usage: 6 };

  // The window's texts by name (the text table's order).
  const T = {
    Update: 0,
    Open: 1,
    FirmwareInfo: 2,
    OtherLanguage: 3,
    OperationInstructions: 4,
    Instructions: 5,
    UpgradeSuccessful: 24,
    UpgradeFailed: 25,
    Error: 26,
    Warning: 27,
    FileOpeningFailure: 10,
    IllegalFile: 12,
    PleaseSelectFile: 29,
  };
  const TEXT_COUNT = 30;

  // How the image's bytes could be had at Update, as the engine's loader takes it.
  const READ = { Ok: 0, OpenFailed: 1, ReadFailed: 2 };

  // The page's own texts: what the window shows no text for.
  const PAGE = [
    {
      noWebHid:
        'This browser cannot reach the charger: it has no WebHID here. Open this page in Chrome, Edge or Opera ' +
        'on a computer, served over HTTPS or from localhost.',
      openLabel: 'Open: choose a firmware image (.prg)',
      updateLabel: 'Update: write the image to the charger in its boot loader',
      languageLabel: '简体中文: show the page in Simplified Chinese',
      textLabel: 'Information and log',
      progressLabel: 'Update progress',
      loadFailed: 'The page could not load its engine: ',
    },
    {
      noWebHid:
        '此浏览器无法访问充电器：这里没有 WebHID。请在电脑上用 Chrome、Edge 或 Opera 打开本页面（通过 HTTPS 或 localhost）。',
      openLabel: '打开文件：选择固件文件（.prg）',
      updateLabel: '更新固件：将固件写入已进入 Boot 模式的充电器',
      languageLabel: 'English：以英文显示页面',
      textLabel: '信息与日志',
      progressLabel: '更新进度',
      loadFailed: '页面无法加载引擎：',
    },
  ];

  const $ = (id) => document.getElementById(id);
  const ui = {
    open: $('open'),
    file: $('file'),
    update: $('update'),
    language: $('language'),
    heading: $('heading'),
    progress: $('progress'),
    text: $('text'),
    noWebHid: $('no-webhid'),
    box: $('box'),
    boxTitle: $('box-title'),
    boxText: $('box-text'),
    loading: $('loading'),
  };

  let engine = null;
  let texts = [[], []];
  let language = 0;
  // The chosen file (the window's fileName): null until one was chosen, and
  // again after a chooser that was cancelled.
  let chosen = null;
  let fileLoaded = false;
  let summaryText = '';
  let busy = false;
  let logText = '';

  const text = (index) => texts[language][index];
  const page = () => PAGE[language];
  const hasWebHid = () => typeof navigator !== 'undefined' && !!navigator.hid;

  function setBusy(value) {
    busy = value;
    document.body.dataset.busy = value ? 'true' : 'false';
  }

  // The system's bell, as near as a page comes to it.
  let audio = null;
  function beep() {
    try {
      audio = audio || new AudioContext();
      const tone = audio.createOscillator();
      const gain = audio.createGain();
      gain.gain.value = 0.1;
      tone.frequency.value = 880;
      tone.connect(gain).connect(audio.destination);
      tone.start();
      tone.stop(audio.currentTime + 0.12);
    } catch (error) {
      // No sound to be had: the box says it all.
    }
  }

  // The window's message box: a title, a text and Ok. Resolves once closed.
  function showBox(title, message) {
    ui.boxTitle.textContent = title;
    ui.boxText.textContent = message;
    document.body.dataset.box = 'open';
    return new Promise((resolve) => {
      ui.box.addEventListener(
        'close',
        () => {
          document.body.dataset.box = 'closed';
          resolve();
        },
        { once: true }
      );
      ui.box.showModal();
      $('box-ok').focus();
    });
  }

  function setLabel(button, index) {
    button.querySelector('span').textContent = '  ' + text(index);
  }

  function showTexts() {
    document.documentElement.lang = language === 0 ? 'en' : 'zh-CN';
    setLabel(ui.update, T.Update);
    setLabel(ui.open, T.Open);
    setLabel(ui.language, T.OtherLanguage);
    ui.open.setAttribute('aria-label', page().openLabel);
    ui.update.setAttribute('aria-label', page().updateLabel);
    ui.language.setAttribute('aria-label', page().languageLabel);
    ui.text.setAttribute('aria-label', page().textLabel);
    ui.progress.setAttribute('aria-label', page().progressLabel);
    ui.noWebHid.textContent = page().noWebHid;
  }

  function setHeading(index) {
    ui.heading.textContent = '  ' + text(index);
  }

  function showText(value) {
    ui.text.value = value;
    ui.text.scrollTop = ui.text.scrollHeight;
  }

  // The engine's strings are UTF-8 in its memory.
  function withBytes(bytes, use) {
    const pointer = engine._malloc(Math.max(bytes.length, 1));
    engine.HEAPU8.set(bytes, pointer);
    try {
      return use(pointer);
    } finally {
      engine._free(pointer);
    }
  }
  function withString(value, use) {
    const size = engine.lengthBytesUTF8(value) + 1;
    const pointer = engine._malloc(size);
    engine.stringToUTF8(value, pointer, size);
    try {
      return use(pointer);
    } finally {
      engine._free(pointer);
    }
  }

  // Open: the header check and the summary, as the window does them.
  let opened = 0;
  async function openFile(file) {
    if (busy) return;
    chosen = file;
    if (!file) return;
    try {
      await checkFile(file);
    } finally {
      document.body.dataset.opened = String(++opened);
    }
  }

  async function checkFile(file) {
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      beep();
      await showBox(text(T.Error), text(T.FileOpeningFailure));
      return;
    }
    const summary = withBytes(bytes, (data) =>
      withString(file.name, (name) => {
        const result = engine._voltrim_image_summary(data, bytes.length, name);
        return result ? engine.UTF8ToString(result) : null;
      })
    );
    if (summary === null) {
      beep();
      await showBox(text(T.Error), text(T.IllegalFile));
      return;
    }
    summaryText = summary;
    showText(summaryText);
    fileLoaded = true;
    setHeading(T.FirmwareInfo);
  }

  // The charger the browser allows already, or the one the user picks now.
  // The click's activation is still fresh here: nothing slow came before.
  async function askForCharger() {
    if (!hasWebHid()) return;
    try {
      const allowed = await navigator.hid.getDevices();
      const fits = (device) =>
        device.vendorId === CHARGER_FILTER.vendorId &&
        device.productId === CHARGER_FILTER.productId &&
        (device.collections || []).some(
          (c) => c.usagePage === CHARGER_FILTER.usagePage && c.usage === CHARGER_FILTER.usage
        );
      if (allowed.some(fits)) return;
      await navigator.hid.requestDevice({ filters: [CHARGER_FILTER] });
    } catch (error) {
      // No charger allowed: the engine finds none and says so in the log.
      console.warn('voltrim: no charger was allowed:', error);
    }
  }

  // The image's bytes as the update's load stage reads them: afresh.
  async function readChosen() {
    try {
      return { bytes: new Uint8Array(await chosen.arrayBuffer()), read: READ.Ok };
    } catch (error) {
      return { bytes: new Uint8Array(0), read: error.name === 'NotFoundError' ? READ.OpenFailed : READ.ReadFailed };
    }
  }

  async function update() {
    if (busy) return;
    if (!chosen) {
      beep();
      await showBox(text(T.Warning), text(T.PleaseSelectFile));
      return;
    }
    setBusy(true);
    logText = '';
    await askForCharger();
    const image = await readChosen();
    engine.voltrimEvents = {
      progress(value) {
        ui.progress.value = Math.min(value, 100);
        ui.progress.hidden = false;
      },
      logged(piece) {
        logText += piece;
        showText(logText);
      },
    };
    const pointer = engine._malloc(Math.max(image.bytes.length, 1));
    engine.HEAPU8.set(image.bytes, pointer);
    let succeeded = false;
    try {
      succeeded =
        (await engine.ccall(
          'voltrim_update',
          'number',
          ['number', 'number', 'number', 'number'],
          [pointer, image.bytes.length, image.read, language],
          { async: true }
        )) === 1;
    } catch (error) {
      console.error('voltrim: the update ended in an error:', error);
    } finally {
      engine._free(pointer);
      engine.voltrimEvents = null;
    }
    finish(succeeded);
  }

  async function finish(succeeded) {
    if (!succeeded) beep();
    setBusy(false);
    await showBox(succeeded ? '提示' : '错误', text(succeeded ? T.UpgradeSuccessful : T.UpgradeFailed));
    showText(summaryText);
    ui.progress.hidden = true;
  }

  function switchLanguage() {
    if (busy) return;
    language = language === 0 ? 1 : 0;
    if (!fileLoaded) {
      setHeading(T.OperationInstructions);
      showText(text(T.Instructions));
    } else {
      setHeading(T.FirmwareInfo);
    }
    showTexts();
  }

  function wire() {
    ui.open.addEventListener('click', () => {
      if (busy) return;
      ui.file.value = '';
      ui.file.click();
    });
    ui.file.addEventListener('change', () => openFile(ui.file.files[0] || null));
    ui.file.addEventListener('cancel', () => {
      if (!busy) chosen = null;
    });
    ui.update.addEventListener('click', update);
    ui.language.addEventListener('click', switchLanguage);
    // A file dropped anywhere on the page is opened as if it had been chosen.
    document.addEventListener('dragover', (event) => {
      event.preventDefault();
      event.dataTransfer.dropEffect = busy ? 'none' : 'copy';
    });
    document.addEventListener('drop', (event) => {
      event.preventDefault();
      const file = event.dataTransfer.files[0];
      if (file) openFile(file);
    });
  }

  async function start() {
    setBusy(false);
    wire();
    try {
      engine = await createVoltrimEngine();
    } catch (error) {
      ui.loading.textContent = PAGE[0].loadFailed + error;
      return;
    }
    for (let lang = 0; lang < 2; ++lang)
      for (let i = 0; i < TEXT_COUNT; ++i) texts[lang][i] = engine.UTF8ToString(engine._voltrim_text(i, lang));
    showTexts();
    setHeading(T.OperationInstructions);
    showText(text(T.Instructions));
    if (!hasWebHid()) {
      ui.noWebHid.hidden = false;
      ui.update.disabled = true;
    }
    ui.loading.hidden = true;
    document.body.dataset.ready = 'true';
  }

  start();
})();
