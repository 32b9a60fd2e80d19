// The data set's JavaScript half (web_dataset.h), put ahead of the module's
// code: checks an archive that the user picked, pass by pass, with WebCrypto
// answering between passes, and reports the set in use.
//
//   core.kestanDataSet.checkFile(file)     -> Promise of the verdict on a File
//   core.kestanDataSet.check(name, bytes)  -> the same on bytes (Uint8Array)
//   core.kestanDataSet.inUse()             -> the set in use, and the one waiting
//   core.kestanDataSet.useBuiltIn()        -> back to the built-in set
//   core.kestanDataSet.keys()              -> the keys the page trusts
//
// A verdict is { outcome: 'accepted' | 'refused', refusal, cause, passes,
// name, version, created, digest, shortDigest, signed, signer, signerOrigin,
// warning, images, place }.
var kestanDataSet = (function () {
  // Three passes decide every check (web_dataset.h); a few more are room,
  // and a bound: a check never runs on.
  var MAX_PASSES = 8;
  var running = Promise.resolve();

  function report(exportName) {
    Module['kestanDataSetReport'] = {};
    Module[exportName]();
    var fields = Module['kestanDataSetReport'];
    delete Module['kestanDataSetReport'];
    return fields;
  }

  // `read` gives the bytes; it is not called for an archive refused for
  // its size alone, which is then never read.
  async function checkNow(name, size, read) {
    // Plain calls of the exports, never ccall (see kestanWithText).
    var at = kestanWithText(name, function (text) { return Module['_kestan_archive_begin'](size, text); });
    if (at) {
      var bytes = await read();
      HEAPU8.set(bytes.subarray(0, size), at);
      for (var pass = 1; ; ++pass) {
        if (Module['_kestan_archive_pass']() === 0) break;
        if (pass === MAX_PASSES) {
          Module['_kestan_archive_give_up']();
          break;
        }
        await kestanCrypto.answerOpen();
      }
    }
    return report('_kestan_archive_report');
  }

  // One check at a time: a second waits for the first.
  function queue(work) {
    var result = running.then(work);
    running = result.catch(function () {});
    return result;
  }

  return {
    checkFile: function (file) {
      return queue(function () {
        return checkNow(file.name, file.size, function () {
          return file.arrayBuffer().then(function (buffer) { return new Uint8Array(buffer); });
        });
      });
    },
    check: function (name, bytes) {
      return queue(function () { return checkNow(name, bytes.length, function () { return Promise.resolve(bytes); }); });
    },
    inUse: function () { return report('_kestan_dataset_report'); },
    useBuiltIn: function () { Module['_kestan_dataset_use_builtin'](); },
    keys: function () {
      return report('_kestan_page_keys_report').keys.split('\n').filter(Boolean).map(function (line) {
        var blank = line.lastIndexOf(' ');
        return { name: line.slice(0, blank), fingerprint: line.slice(blank + 1) };
      });
    },
    maxPasses: MAX_PASSES,
  };
})();
Module['kestanDataSet'] = kestanDataSet;
