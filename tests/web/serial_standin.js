// TEST ONLY, never shipped: a stand-in for the browser's navigator.serial,
// injected into the page by tests/web/browser_test.py before the page's own
// scripts run. Headless Chromium can reach no USB adapter, so this stands in
// for Web Serial and one FT232R adapter: its bytes and its break travel over
// a WebSocket to a relay in the test, which holds the tty of
// kestan-ptydevice (the simulated device, in real time, with the echo).
//
// What it does as Chrome's Web Serial does: requestPort() needs a user
// gesture and resolves with the adapter; open() takes the line settings;
// readable and writable are streams; setSignals({break}) sets the break;
// when the adapter goes (the relay closes the WebSocket) a pending read
// fails with a NetworkError and a 'disconnect' event whose target is the
// port reaches navigator.serial; plugIn() brings an adapter back with a
// 'connect' event. window.__standin lets the test look and act.
(function () {
  'use strict';
  var relayUrl = window.__kestanRelayUrl;
  var serial = new EventTarget();
  var current = null;   // the adapter plugged in, or null
  var allowed = [];     // ports the page was given
  var log = [];         // what the page did, for the test

  function fire(type, port) {
    var event = new Event(type);
    Object.defineProperty(event, 'target', { value: port });
    serial.dispatchEvent(event);
  }

  function StandinPort() {
    this.readable = null;
    this.writable = null;
    this.socket = null;
    this.listeners = {};
  }
  StandinPort.prototype = Object.create(EventTarget.prototype);
  StandinPort.prototype.constructor = StandinPort;

  StandinPort.prototype.getInfo = function () { return { usbVendorId: 0x0403, usbProductId: 0x6001 }; };

  StandinPort.prototype.open = function (options) {
    var port = this;
    log.push({ op: 'open', options: options });
    if (port !== current) return Promise.reject(new DOMException('The device has been lost.', 'NetworkError'));
    if (port.socket) return Promise.reject(new DOMException('The port is already open.', 'InvalidStateError'));
    return new Promise(function (resolve, reject) {
      var socket = new WebSocket(relayUrl);
      socket.binaryType = 'arraybuffer';
      var readController = null;
      socket.onopen = function () {
        port.socket = socket;
        port.readable = new ReadableStream({
          start: function (controller) { readController = controller; },
          cancel: function () { readController = null; },
        });
        port.writable = new WritableStream({
          write: function (chunk) {
            if (socket.readyState !== WebSocket.OPEN) throw new DOMException('The device has been lost.', 'NetworkError');
            socket.send(new Uint8Array(chunk));
          },
        });
        resolve();
      };
      socket.onmessage = function (event) {
        if (readController) readController.enqueue(new Uint8Array(event.data));
      };
      socket.onerror = function () { if (!port.socket) reject(new DOMException('Failed to open serial port.', 'NetworkError')); };
      socket.onclose = function () {
        if (!port.socket) return;
        var closedByPage = port.closing;
        port.socket = null;
        if (closedByPage) return;
        // The relay went: the adapter was pulled out.
        log.push({ op: 'lost' });
        if (readController) {
          try { readController.error(new DOMException('The device has been lost.', 'NetworkError')); } catch (e) {}
        }
        if (current === port) current = null;
        allowed = allowed.filter(function (p) { return p !== port; });
        fire('disconnect', port);
      };
    });
  };

  StandinPort.prototype.setSignals = function (signals) {
    log.push({ op: 'signals', signals: signals });
    if (!this.socket) return Promise.reject(new DOMException('The port is closed.', 'InvalidStateError'));
    if ('break' in signals) this.socket.send(JSON.stringify({ break: !!signals.break }));
    return Promise.resolve();
  };

  StandinPort.prototype.close = function () {
    log.push({ op: 'close' });
    var socket = this.socket;
    this.closing = true;
    this.readable = null;
    this.writable = null;
    if (socket) socket.close();
    this.socket = null;
    this.closing = false;
    return Promise.resolve();
  };

  serial.getPorts = function () { return Promise.resolve(allowed.slice()); };
  serial.requestPort = function (options) {
    log.push({ op: 'requestPort', options: options, gesture: navigator.userActivation.isActive });
    if (!navigator.userActivation.isActive)
      return Promise.reject(new DOMException('Must be handling a user gesture to show a permission request.', 'SecurityError'));
    if (!current) return Promise.reject(new DOMException('No port selected by the user.', 'NotFoundError'));
    if (allowed.indexOf(current) < 0) allowed.push(current);
    return Promise.resolve(current);
  };

  window.__standin = {
    log: log,
    // A new adapter is plugged in (allowed before, as Chrome remembers it).
    plugIn: function () {
      current = new StandinPort();
      allowed.push(current);
      fire('connect', current);
    },
    pluggedIn: function () { return current !== null; },
    isOpen: function () { return !!(current && current.socket); },
  };
  current = new StandinPort();
  Object.defineProperty(Navigator.prototype, 'serial', { get: function () { return serial; }, configurable: true });
})();
