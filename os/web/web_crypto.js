// The data set crypto's JavaScript half, put ahead of the module's code:
// answers with WebCrypto the questions that a pass of a check left open
// (web_crypto.h says why the check runs in passes).
//
//   SHA-256:         crypto.subtle.digest('SHA-256', message)
//   ECDSA P-256:     crypto.subtle.importKey('spki', key, {ECDSA, P-256})
//                    and verify({ECDSA, SHA-256}, key, r||s, message)
// Every call into the module here is a plain call of its export, never
// ccall: while the update worker sleeps through ASYNCIFY, ccall takes any
// call for an asynchronous one and hands back a promise instead of the
// value. A text goes in through memory of its own (kestanWithText).
function kestanWithText(text, use) {
  var size = lengthBytesUTF8(text) + 1;
  var at = _malloc(size);
  stringToUTF8(text, at, size);
  try {
    return use(at);
  } finally {
    _free(at);
  }
}

var kestanCrypto = (function () {
  var SHA256 = 0;
  var VALID = 0, INVALID = 1, UNUSABLE = 2;
  var MESSAGE = 0, KEY = 1, SIGNATURE = 2;
  var NO_WEBCRYPTO = 'this browser gives the page no WebCrypto (crypto.subtle), which it offers only to a page ' +
                     'served over HTTPS or from localhost; the data set cannot be checked';

  function subtle() {
    var c = typeof globalThis !== 'undefined' ? globalThis.crypto : undefined;
    return c && c.subtle ? c.subtle : null;
  }

  // A copy of a question's bytes: the module's memory may grow, and move,
  // while WebCrypto works.
  function bytes(question, part) {
    var at = Module['_kestan_crypto_bytes'](question, part);
    var size = Module['_kestan_crypto_size'](question, part);
    return HEAPU8.slice(at, at + size);
  }

  function why(error) { return error && error.message ? error.message : String(error); }

  async function answer(s, question) {
    if (question.kind === SHA256) {
      return { digest: new Uint8Array(await s.digest('SHA-256', question.message)) };
    }
    var key;
    try {
      key = await s.importKey('spki', question.key, { name: 'ECDSA', namedCurve: 'P-256' }, false, ['verify']);
    } catch (error) {
      return { verdict: UNUSABLE, error: 'WebCrypto does not take the key: ' + why(error) };
    }
    try {
      var valid = await s.verify({ name: 'ECDSA', hash: 'SHA-256' }, key, question.signature, question.message);
      return { verdict: valid ? VALID : INVALID };
    } catch (error) {
      return { verdict: UNUSABLE, error: 'WebCrypto cannot check the signature: ' + why(error) };
    }
  }

  return {
    // Answers every open question; resolves once all are answered.
    answerOpen: async function () {
      var s = subtle();
      if (!s) {
        kestanWithText(NO_WEBCRYPTO, Module['_kestan_crypto_answer_all_unusable']);
        return;
      }
      var questions = [];
      var count = Module['_kestan_crypto_open_count']();
      for (var i = 0; i < count; ++i) {
        var kind = Module['_kestan_crypto_kind'](i);
        questions.push({
          kind: kind,
          message: bytes(i, MESSAGE),
          key: kind === SHA256 ? null : bytes(i, KEY),
          signature: kind === SHA256 ? null : bytes(i, SIGNATURE),
        });
      }
      var answers;
      try {
        answers = await Promise.all(questions.map(function (question) { return answer(s, question); }));
      } catch (error) {
        // Only a digest can fail here, and then WebCrypto hashes nothing.
        kestanWithText('WebCrypto cannot compute a SHA-256: ' + why(error),
                       Module['_kestan_crypto_answer_all_unusable']);
        return;
      }
      answers.forEach(function (given, i) {
        if (questions[i].kind === SHA256) {
          HEAPU8.set(given.digest, Module['_kestan_crypto_digest_buffer']());
          Module['_kestan_crypto_answer_sha256'](i);
        } else {
          kestanWithText(given.error || '', function (error) {
            Module['_kestan_crypto_answer_verify'](i, given.verdict, error);
          });
        }
      });
      Module['_kestan_crypto_close_answered']();
    },
  };
})();
