// The station's dashboard: the status from /api/status at once, then every
// change from /events (server-sent events), shown without reloading. Texts
// go into the page as text only, never as markup.
"use strict";

(() => {
  const TILE_ASPECT = 1.6;  // width over height that a tile is laid out for
  const slotsArea = document.getElementById("slots");
  const template = document.getElementById("tile");
  const tiles = new Map();
  let slotCount = 0;

  const byId = (id) => document.getElementById(id);
  const setText = (element, text) => {
    if (element.textContent !== text) element.textContent = text;
  };

  // The number of columns that gives the largest tiles for every slot to
  // fit the area without scrolling.
  function layout() {
    const width = slotsArea.clientWidth;
    const height = slotsArea.clientHeight;
    if (slotCount === 0 || width === 0 || height === 0) return;
    let best = 1;
    let bestSize = 0;
    for (let cols = 1; cols <= slotCount; ++cols) {
      const rows = Math.ceil(slotCount / cols);
      const size = Math.min(width / cols / TILE_ASPECT, height / rows);
      if (size > bestSize) {
        bestSize = size;
        best = cols;
      }
    }
    slotsArea.style.setProperty("--cols", String(best));
    slotsArea.style.setProperty("--rows", String(Math.ceil(slotCount / best)));
  }

  function tileFor(name) {
    let tile = tiles.get(name);
    if (!tile) {
      tile = template.content.firstElementChild.cloneNode(true);
      tile.dataset.slot = name;
      tiles.set(name, tile);
    }
    return tile;
  }

  // The large line: the verdict while the device it is about is still on
  // the slot, otherwise what the slot is doing.
  function bigText(slot) {
    switch (slot.state) {
      case "done": return slot.verdict || "PASS";
      case "failed": return slot.verdict || "FAIL";
      case "writing": return `${slot.progress} %`;
      case "searching": return "searching";
      default: return slot.present ? "waiting" : "no adapter";
    }
  }

  function showSlot(tile, slot) {
    tile.dataset.state = slot.state;
    tile.dataset.present = String(slot.present);
    tile.dataset.verdict = slot.verdict || "";
    setText(tile.querySelector(".name"), slot.name);
    setText(tile.querySelector(".adapter"), slot.adapter);
    setText(tile.querySelector(".big"), bigText(slot));
    const bar = tile.querySelector(".bar");
    bar.setAttribute("aria-valuenow", String(slot.progress));
    bar.firstElementChild.style.width = `${slot.progress}%`;
    let device = slot.device ? `ID ${slot.device}` : "no device yet";
    if (slot.verdict && slot.state !== "done" && slot.state !== "failed") device += ` · last ${slot.verdict}`;
    setText(tile.querySelector(".device"), device);
    const c = slot.counts;
    setText(tile.querySelector(".counts"), `done ${c.done} · failed ${c.failed} · up to date ${c.up_to_date}`);
    setText(tile.querySelector(".note"), slot.note);
  }

  function showSlots(slots) {
    const seen = new Set();
    slots.forEach((slot, index) => {
      const tile = tileFor(slot.name);
      seen.add(slot.name);
      showSlot(tile, slot);
      if (slotsArea.children[index] !== tile) slotsArea.insertBefore(tile, slotsArea.children[index] || null);
    });
    for (const [name, tile] of tiles) {
      if (!seen.has(name)) {
        tile.remove();
        tiles.delete(name);
      }
    }
    if (slots.length !== slotCount) {
      slotCount = slots.length;
      layout();
    }
  }

  function showTotals(totals) {
    setText(byId("devices"), String(totals.devices));
    setText(byId("passed"), String(totals.passed));
    setText(byId("failed"), String(totals.failed));
    setText(byId("yield"), totals.yield === null ? "–" : `${(100 * totals.yield).toFixed(1)} %`);
    setText(byId("rate"), totals.devices_per_hour === null ? "–" : String(Math.round(totals.devices_per_hour)));
  }

  function showFacts(status) {
    const set = status.data_set;
    let origin = "built in";
    if (set.signer) origin = `signed by ${set.signer}`;
    else if (set.trust === "unsigned") origin = "NOT SIGNED";
    setText(byId("dataset"), `${set.name} ${set.version} · ${set.short_digest} · ${origin}`);
    const records = status.records;
    let waiting = "no records database";
    if (records.forwarding) waiting = records.reason ? `${records.waiting}: ${records.reason}` : String(records.waiting);
    setText(byId("records"), waiting);
    byId("records").dataset.waiting = String(records.waiting);
  }

  function cell(row, text, className) {
    const td = row.insertCell();
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }

  function clock(iso) {
    const time = new Date(iso);
    return Number.isNaN(time.getTime()) ? "" : time.toLocaleTimeString([], { hour12: false });
  }

  function showRecords(items) {
    const body = byId("last").tBodies[0];
    const rows = [];
    for (const item of items.slice().reverse()) {
      const row = document.createElement("tr");
      const r = item.record;
      if (typeof r !== "object" || r === null) {
        cell(row, String(r)).colSpan = 6;
      } else {
        cell(row, clock(r.end));
        cell(row, r.adapter ? r.adapter.port : "");
        cell(row, r.before ? r.before.id : "–");
        const code = r.result ? r.result.code : "";
        cell(row, `${item.verdict || ""} ${code}`.trim(), item.verdict === "PASS" ? "pass" : "fail");
        cell(row, typeof r.duration_ms === "number" ? (r.duration_ms / 1000).toFixed(1) : "", "number");
        cell(row, r.record_retries === undefined ? "" : String(r.record_retries), "number");
        if (r.image) row.title = `${r.image.name} ${r.image.version}`;
      }
      rows.push(row);
    }
    body.replaceChildren(...rows);
  }

  function show(status) {
    setText(byId("station"), status.station || "KESTAN station");
    document.title = `${status.station || "KESTAN"}: ${status.totals.passed} pass, ${status.totals.failed} fail`;
    showSlots(status.slots);
    showTotals(status.totals);
    showFacts(status);
    showRecords(status.last_records);
    document.body.dataset.updates = String(Number(document.body.dataset.updates || 0) + 1);
  }

  function setLink(state, text) {
    const link = byId("link");
    link.dataset.link = state;
    setText(link, text);
  }

  // The live stream starts with the status too; the fetch only fills the
  // page where the stream is slow to come, and never over a newer status.
  let streamed = false;
  fetch("/api/status", { cache: "no-store" })
    .then((response) => response.json())
    .then((status) => {
      if (!streamed) show(status);
    })
    .catch(() => {});
  const events = new EventSource("/events");
  events.onopen = () => setLink("live", "live");
  events.onmessage = (event) => {
    streamed = true;
    show(JSON.parse(event.data));
  };
  events.onerror = () => setLink("lost", "connection lost, trying again…");
  window.addEventListener("resize", layout);
})();
