// The KESTAN page: the ten rows, the question as buttons, the About list,
// and the adapter chooser, around the core compiled to WebAssembly
// (kestan-core.js). The core drives everything through `kestanPage`.
(function () {
  'use strict';

  var LOG_ROWS = 10;

  function byId(id) { return document.getElementById(id); }

  // A row as one line: the control characters that some rows begin with
  // (a carriage return and line feed) show as blanks.
  function printable(text) { return text.replace(/[\x00-\x1f]/g, ' '); }

  // Shown where there is no Web Serial: why, and what to use instead.
  function showUnsupported() {
    byId('unsupported-reason').textContent = window.isSecureContext
      ? 'This browser has no Web Serial (navigator.serial is missing).'
      : 'This page was not loaded over HTTPS or from localhost, and browsers offer Web Serial only to such pages.';
    byId('unsupported').hidden = false;
  }

  // --- progress and state: fed by the core's events, not read from rows ---
  // onProgress(done, total): records written of the image's total.
  // onState(text): what the updater is doing, in words.
  function onProgress(done, total) {
    var box = byId('progress-box');
    var bar = byId('progress');
    if (!(total > 0)) { box.hidden = true; return; }
    bar.max = total;
    bar.value = Math.min(done, total);
    byId('progress-text').textContent = done + ' / ' + total + ' records (' + Math.floor(100 * done / total) + '%)';
    box.hidden = false;
  }
  function onState(text) {
    var state = byId('state');
    state.textContent = text || '';
    state.hidden = !text;
  }
  window.kestanProgress = { onProgress: onProgress, onState: onState };

  if (typeof navigator === 'undefined' || !('serial' in navigator)) {
    showUnsupported();
    return;
  }
  byId('updater').hidden = false;

  var rowItems = [];
  var rowsList = byId('rows');
  for (var i = 0; i < LOG_ROWS; ++i) {
    var item = document.createElement('li');
    rowsList.appendChild(item);
    rowItems.push(item);
  }
  var pendingRows = new Array(LOG_ROWS).fill('');

  // The question: resolves with true for Yes, false for No.
  function ask(text, title) {
    return new Promise(function (resolve) {
      byId('question-title').textContent = title;
      byId('question-text').textContent = text;
      var box = byId('question');
      function answer(yes) {
        box.hidden = true;
        byId('yes').onclick = null;
        byId('no').onclick = null;
        resolve(yes);
      }
      byId('yes').onclick = function () { answer(true); };
      byId('no').onclick = function () { answer(false); };
      box.hidden = false;
      byId('no').focus();  // No is the default, as in the programs
    });
  }

  var kestanPage = {
    row: function (slot, text) { pendingRows[slot] = printable(text); },
    rowsDone: function () {
      for (var i = 0; i < LOG_ROWS; ++i) {
        if (rowItems[i].textContent !== pendingRows[i]) rowItems[i].textContent = pendingRows[i];
      }
    },
    ask: ask,
    ended: function () { byId('finished').hidden = false; },
    // For the core's typed events: records done of the total, and the state.
    progress: onProgress,
    state: onState,
  };

  function showProblem(text) {
    var problem = byId('problem');
    problem.textContent = text ? 'USB adapter: ' + text : '';
    problem.hidden = !text;
  }

  KestanCore({ kestanPage: kestanPage }).then(function (core) {
    var serial = core.kestanSerial;
    serial.onProblem(showProblem);
    var version = core.ccall('kestan_version', 'string', [], []);
    byId('version').textContent = version;
    byId('about-version').textContent = version + '. Built-in firmware:';
    var list = byId('firmware');
    core.ccall('kestan_firmware_list', 'string', [], []).split('\n').forEach(function (entry) {
      if (!entry) return;
      var item = document.createElement('li');
      item.textContent = entry;
      list.appendChild(item);
    });

    function noteAdapter() {
      byId('adapter-note').textContent = serial.hasPort()
        ? 'Adapter chosen. Plug in the device.'
        : 'Plug in the FT232R adapter, then choose it in the browser\'s list.';
    }
    byId('choose').onclick = function () { serial.choose().then(noteAdapter); };

    function run() {
      byId('finished').hidden = true;
      core.ccall('kestan_run', 'number', [], [], { async: true });
    }
    byId('again').onclick = run;

    serial.adoptAllowed().then(noteAdapter, noteAdapter).then(run);
  });
})();
