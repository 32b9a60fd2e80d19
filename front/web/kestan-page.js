// The KESTAN page: the ten rows, the question as buttons, the About list,
// the adapter chooser and the data set (the built-in one, or one picked as
// a file and checked before anything of it is used), around the core
// compiled to WebAssembly (kestan-core.js). The core drives everything
// through `kestanPage`.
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

  // --- the data set: the built-in one, or one picked as a file ---
  var BUILT_IN = 'built into the page';
  var SHORT = 12;  // hexadecimal digits of a fingerprint shown

  function shortHex(hex) { return hex.length > SHORT ? hex.slice(0, SHORT) + '\u2026' : hex; }

  // "KX factory set, version 2025.06 (set.tar): 64 images, digest 0945645c4c20, signed by 1fafa277082b… (factory.pem)"
  function describeSet(set) {
    var origin = set.place === BUILT_IN ? 'part of the page'
      : set.signed === 'yes' ? 'signed by ' + shortHex(set.signer) + ' (' + set.signerOrigin + ')'
      : 'not signed';
    return set.name + ', version ' + set.version + ' (' + set.place + '): ' + set.images + ' images, digest ' +
      set.shortDigest + ', ' + origin;
  }

  function showTrust(core) {
    var keys = core.kestanDataSet.keys();
    byId('dataset-trust').textContent = keys.length === 0
      ? 'No signing key is built into this page: a data set from a file is used without a check of where it ' +
        'comes from, with a warning (a manifest it has must still match its files). A page built with trusted ' +
        'keys accepts only sets signed by one of them.'
      : 'This page trusts ' + keys.map(function (k) { return k.name + ' (' + shortHex(k.fingerprint) + ')'; })
        .join(', ') + ': only a data set signed by ' + (keys.length === 1 ? 'this key' : 'one of these keys') +
        ' is accepted.';
  }

  // The set in use, the one waiting for the next device, and the About list.
  function showDataSet(core) {
    var set = core.kestanDataSet.inUse();
    var inUse = byId('dataset-in-use');
    inUse.textContent = 'In use: ' + describeSet(set);
    inUse.title = 'SHA-256 of the manifest: ' + set.digest;
    var waiting = byId('dataset-waiting');
    waiting.textContent = set.waiting
      ? 'Taken into use when the next device begins: ' + (set.waiting === BUILT_IN ? 'the built-in set' : set.waiting) + '.'
      : '';
    waiting.hidden = !set.waiting;
    byId('dataset-builtin').hidden = set.place === BUILT_IN && !set.waiting;
    var version = core.UTF8ToString(core._kestan_version());
    byId('about-version').textContent = version + '. Firmware of the data set in use (' + set.name + ', ' +
      set.version + '):';
    var list = byId('firmware');
    list.textContent = '';
    core.UTF8ToString(core._kestan_firmware_list()).split('\n').forEach(function (entry) {
      if (!entry) return;
      var item = document.createElement('li');
      item.textContent = entry;
      list.appendChild(item);
    });
  }

  function showVerdict(verdict) {
    var shown = byId('dataset-verdict');
    var warning = byId('dataset-warning');
    shown.className = verdict.outcome;
    shown.textContent = verdict.outcome === 'accepted'
      ? 'Accepted: ' + describeSet(verdict) + '. The next device is updated with it.'
      : 'Refused: ' + verdict.refusal + '. Nothing of it is used; the page goes on with the data set in use.';
    shown.dataset.cause = verdict.cause || '';
    shown.hidden = false;
    warning.textContent = verdict.warning ? 'Warning: ' + verdict.warning + '.' : '';
    warning.hidden = !verdict.warning;
  }

  function chooseDataSet(core, input) {
    var file = input.files && input.files[0];
    if (!file) return;
    input.disabled = true;
    var shown = byId('dataset-verdict');
    shown.className = 'checking';
    shown.textContent = 'Checking ' + file.name + '\u2026';
    shown.hidden = false;
    byId('dataset-warning').hidden = true;
    core.kestanDataSet.checkFile(file).then(showVerdict, function (error) {
      showVerdict({ outcome: 'refused', refusal: file.name + ': cannot be read: ' + error, cause: 'unreadable' });
    }).then(function () {
      input.value = '';  // the same file may be picked again
      input.disabled = false;
      showDataSet(core);
    });
  }

  KestanCore({ kestanPage: kestanPage }).then(function (core) {
    var serial = core.kestanSerial;
    serial.onProblem(showProblem);
    // Plain calls of the exports: once the worker runs, ccall would take
    // every call for an asynchronous one.
    byId('version').textContent = core.UTF8ToString(core._kestan_version());
    showTrust(core);
    showDataSet(core);
    kestanPage.dataSetChanged = function () { setTimeout(function () { showDataSet(core); }, 0); };
    byId('dataset-file').onchange = function () { chooseDataSet(core, this); };
    byId('dataset-builtin').onclick = function () {
      core.kestanDataSet.useBuiltIn();
      showDataSet(core);
    };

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
