// The browser clock's JavaScript half, put ahead of the module's code.
//
// sleep(ms) resolves once at least `ms` milliseconds have passed. Its timer
// is set from a MessageChannel's message task rather than from the task that
// asked: a timer set from inside a timer callback counts as nested, and
// browsers hold nested timers for at least 4 ms. The core's sleeps follow one
// another from timer to timer, so without the hop every 1 ms poll would take
// 4 ms.
var kestanClock = (function () {
  var now = typeof performance !== 'undefined' ? function () { return performance.now(); }
                                               : function () { return Date.now(); };
  var waiting = [];
  var channel = null;

  function onHop() {
    var due = waiting;
    waiting = [];
    for (var i = 0; i < due.length; ++i) {
      var entry = due[i];
      if (entry.ms === 0) entry.resolve();
      else setTimeout(entry.resolve, entry.ms);
    }
  }

  function hop() {
    // Node has no clamping, and a message port would keep it running after
    // the program is done: its own next-turn hop serves there.
    if (typeof setImmediate === 'function') { setImmediate(onHop); return; }
    if (channel === null) {
      channel = new MessageChannel();
      channel.port1.onmessage = onHop;
    }
    channel.port2.postMessage(0);
  }

  return {
    nowMs: now,
    sleep: function (ms) {
      return new Promise(function (resolve) {
        var start = now();
        // A timer can fire a little early by the clock it is measured on
        // (coarsened time, rounding): wait again for what is left.
        function check() {
          var left = ms - (now() - start);
          if (left <= 0) resolve();
          else { waiting.push({ ms: Math.ceil(left), resolve: check }); hop(); }
        }
        waiting.push({ ms: ms, resolve: check });
        hop();
      });
    },
  };
})();

// For measuring the sleep in a browser (tools/bench/browser-sleep-cost).
Module['kestanClock'] = kestanClock;
