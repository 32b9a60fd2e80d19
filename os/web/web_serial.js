// The Web Serial adapter's JavaScript half, put ahead of the module's code.
//
// One USB-serial port at a time: the one the user chose (or one chosen on an
// earlier visit, which the browser still allows). While it is open a read
// loop takes whatever the port delivers into `received`, so that the core's
// GetStatus and Read only look at memory and never wait. The port's
// disconnect event, or a fatal read error, marks the port gone: every later
// operation fails as D2XX fails for an adapter that was pulled out, until the
// core closes it. When an allowed adapter is plugged in again, the browser's
// connect event hands it back.
var kestanSerial = (function () {
  // The FT232R's USB vendor and product ids: the chooser offers only these.
  var FTDI_VENDOR = 0x0403;
  var FT232R_PRODUCT = 0x6001;
  // Bounds on the browser's own promises, which have none: opening and
  // closing a port, and a control transfer (the break).
  var OPEN_LIMIT_MS = 5000;
  var CLOSE_LIMIT_MS = 2000;
  var SIGNAL_LIMIT_MS = 1000;

  var state = {
    port: null,       // the port to open next; null until one is chosen
    openPort: null,   // the port the core has open
    open: false,      // opened by the core, not yet closed
    gone: false,      // the open port was pulled out (or failed for good)
    reader: null,
    writer: null,
    reading: null,    // the read loop's promise
    received: [],     // Uint8Arrays not yet read, oldest first
    receivedBytes: 0,
    headOffset: 0,    // bytes of received[0] already read
    problem: '',      // why the last operation failed, for the page
    listeners: [],
  };

  function supported() {
    return typeof navigator !== 'undefined' && !!navigator.serial;
  }

  function tell(text) {
    state.problem = text;
    for (var i = 0; i < state.listeners.length; ++i) state.listeners[i](text);
  }

  function describe(error) {
    return error && error.message ? error.message : String(error);
  }

  // Resolves as `promise` does, or rejects after `ms` with `what` named.
  function bounded(promise, ms, what) {
    return new Promise(function (resolve, reject) {
      var timer = setTimeout(function () { reject(new Error(what + ' did not finish within ' + ms + ' ms')); }, ms);
      promise.then(function (value) { clearTimeout(timer); resolve(value); },
                   function (error) { clearTimeout(timer); reject(error); });
    });
  }

  function isOurs(port) {
    if (!port || typeof port.getInfo !== 'function') return false;
    var info = port.getInfo();
    return info.usbVendorId === FTDI_VENDOR && info.usbProductId === FT232R_PRODUCT;
  }

  function adopt(port) {
    state.port = port;
  }

  function forgetReceived() {
    state.received = [];
    state.receivedBytes = 0;
    state.headOffset = 0;
  }

  function markGone(why) {
    if (!state.open || state.gone) return;
    state.gone = true;
    tell('the USB adapter was disconnected' + (why ? ' (' + why + ')' : ''));
  }

  // Reads until the port is closed or gone. Errors the stream reports for
  // the line (a break, a framing or parity error, an overrun) leave a new
  // readable in place, and reading goes on.
  async function readLoop(port) {
    while (state.open && !state.gone && state.openPort === port && port.readable) {
      var reader = port.readable.getReader();
      state.reader = reader;
      try {
        for (;;) {
          var chunk = await reader.read();
          if (chunk.done) break;
          if (chunk.value && chunk.value.length > 0) {
            state.received.push(chunk.value);
            state.receivedBytes += chunk.value.length;
          }
        }
      } catch (error) {
        var lineError = ['BreakError', 'FramingError', 'ParityError', 'BufferOverrunError'];
        if (lineError.indexOf(error && error.name) < 0) markGone(describe(error));
      } finally {
        try { reader.releaseLock(); } catch (ignored) { /* already released by cancel */ }
        state.reader = null;
      }
      if (!state.open) break;
    }
  }

  if (supported()) {
    navigator.serial.addEventListener('disconnect', function (event) {
      if (event.target === state.openPort) markGone('');
      if (event.target === state.port) state.port = null;
    });
    navigator.serial.addEventListener('connect', function (event) {
      if (isOurs(event.target) && state.port === null) adopt(event.target);
    });
  }

  return {
    FTDI_VENDOR: FTDI_VENDOR,
    FT232R_PRODUCT: FT232R_PRODUCT,
    supported: supported,

    // The page: a port allowed on an earlier visit, without asking again.
    adoptAllowed: async function () {
      if (!supported()) return false;
      var ports = await navigator.serial.getPorts();
      for (var i = 0; i < ports.length; ++i) {
        if (isOurs(ports[i])) { adopt(ports[i]); return true; }
      }
      return false;
    },
    // The page, from a click (the browser asks for a user gesture): the
    // browser's chooser, offering FT232R adapters. False when cancelled.
    choose: async function () {
      if (!supported()) return false;
      try {
        var port = await navigator.serial.requestPort({
          filters: [{ usbVendorId: FTDI_VENDOR, usbProductId: FT232R_PRODUCT }] });
        adopt(port);
        return true;
      } catch (error) {
        tell('no USB adapter chosen (' + describe(error) + ')');
        return false;
      }
    },
    hasPort: function () { return state.port !== null; },
    onProblem: function (listener) { state.listeners.push(listener); },
    problem: function () { return state.problem; },

    // --- the core's operations; each answers a D2XX-style status ----------
    present: function () { return state.open ? (state.gone ? 0 : 1) : (state.port !== null ? 1 : 0); },
    isOpen: function () { return state.open; },
    isGone: function () { return state.gone; },

    open: async function (baud, dataBits, stopBits) {
      if (state.open) return 'the USB adapter is already open';
      if (state.port === null) return 'no USB adapter chosen: press "Choose the USB adapter"';
      var port = state.port;
      try {
        await bounded(port.open({ baudRate: baud, dataBits: dataBits, stopBits: stopBits, parity: 'none',
                                  flowControl: 'none' }), OPEN_LIMIT_MS, 'opening the USB adapter');
      } catch (error) {
        // Most often another program (or another tab) holds the port.
        var why = 'the USB adapter cannot be opened: ' + describe(error);
        tell(why);
        return why;
      }
      state.open = true;
      state.openPort = port;
      state.gone = false;
      forgetReceived();
      state.writer = port.writable.getWriter();
      state.reading = readLoop(port);
      tell('');
      return '';
    },

    close: async function () {
      if (!state.open) return;
      var port = state.openPort;
      state.open = false;
      state.openPort = null;
      var reader = state.reader;
      var writer = state.writer;
      state.writer = null;
      try {
        if (reader) await bounded(reader.cancel(), CLOSE_LIMIT_MS, 'stopping the read');
        if (state.reading) await bounded(state.reading, CLOSE_LIMIT_MS, 'stopping the read');
        if (writer) writer.releaseLock();
        await bounded(port.close(), CLOSE_LIMIT_MS, 'closing the USB adapter');
      } catch (error) {
        // A port that was pulled out cannot close cleanly; it is let go all the same.
        if (!state.gone) tell('the USB adapter did not close cleanly: ' + describe(error));
      }
      state.reading = null;
      forgetReceived();
      state.gone = false;
    },

    waiting: function () { return state.receivedBytes; },

    // Moves up to `count` received bytes into `into` (a Uint8Array view of
    // the module's memory) and says how many.
    take: function (into, count) {
      var moved = 0;
      while (moved < count && state.received.length > 0) {
        var head = state.received[0];
        var n = Math.min(count - moved, head.length - state.headOffset);
        into.set(head.subarray(state.headOffset, state.headOffset + n), moved);
        moved += n;
        state.headOffset += n;
        if (state.headOffset === head.length) { state.received.shift(); state.headOffset = 0; }
      }
      state.receivedBytes -= moved;
      return moved;
    },

    // Queues `bytes` (a copy the writer may keep) and returns at once.
    write: function (bytes) {
      if (!state.writer) return false;
      state.writer.write(bytes).catch(function (error) { markGone(describe(error)); });
      return true;
    },

    setBreak: async function (on) {
      try {
        await bounded(state.openPort.setSignals({ break: on }), SIGNAL_LIMIT_MS, 'the break');
        return true;
      } catch (error) {
        tell('the break could not be ' + (on ? 'set' : 'cleared') + ': ' + describe(error));
        return false;
      }
    },

    ids: function () {
      var port = state.openPort;
      var info = port && typeof port.getInfo === 'function' ? port.getInfo() : {};
      return ((info.usbVendorId || 0) * 65536 + (info.usbProductId || 0)) >>> 0;
    },
  };
})();

// The page reaches the chooser and the notices through the module.
Module['kestanSerial'] = kestanSerial;
