// The console page: every action is a request to the program that served this page; long ones
// return a job whose steps and progress are polled until it ends.
"use strict";

const token = new URLSearchParams(location.search).get("token") || "";
const $ = (id) => document.getElementById(id);
let jobRunning = false;
let storeFirst = 0;
const storeCount = 100;
let chosenSlot = null;

function withToken(url) {
  return url + (url.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(token);
}

async function api(method, path, body, contentType) {
  const options = { method, headers: { "X-Vorlix-Token": token } };
  if (body !== undefined) {
    options.body = body;
    options.headers["Content-Type"] = contentType || "application/octet-stream";
  }
  const res = await fetch(path, options);
  const type = res.headers.get("Content-Type") || "";
  const doc = type.startsWith("application/json") ? await res.json() : null;
  return { http: res.status, doc, res };
}

function say(id, text, good) {
  const el = $(id);
  el.textContent = text;
  el.className = "message" + (good === true ? " ok" : good === false ? " bad" : "");
}

// One line for a failed outcome: the module's status or the link's error in words.
function failure(doc) {
  if (!doc) return "no answer from the console";
  if (doc.error) return doc.error;
  let text = doc.message || "failed";
  if (doc.link_error) text += ` (${doc.link_error.reason})`;
  return text;
}

function setBusy(busy, what) {
  jobRunning = busy;
  for (const b of document.querySelectorAll("button[data-job]")) b.disabled = busy;
  $("fw-update").disabled = busy || !$("fw-file").files.length;
  $("activity").textContent = busy ? what + " running…" : "";
}

// Starts a job and follows it; onPoll sees each state. Resolves with the job's outcome.
async function runJob(path, what, onPoll, body) {
  if (jobRunning) return null;
  setBusy(true, what);
  try {
    const start = await api("POST", path, body);
    if (start.http !== 202) return start.doc || { ok: false, error: "HTTP " + start.http };
    for (;;) {
      const { doc } = await api("GET", "/api/job");
      if (doc && doc.id === start.doc.job) {
        onPoll(doc);
        if (!doc.running) return doc.outcome;
      }
      await new Promise((r) => setTimeout(r, 150));
    }
  } catch (e) {
    return { ok: false, error: String(e) };
  } finally {
    setBusy(false);
    refreshTrace();
  }
}

function showSteps(listId, job) {
  const list = $(listId);
  list.replaceChildren(...job.steps.slice(-6).map((s) => {
    const li = document.createElement("li");
    li.textContent = s;
    return li;
  }));
}

function showProgress(barId, textId, progress, estimated) {
  const pct = progress.total ? Math.floor((100 * progress.done) / progress.total) : 0;
  $(barId).value = pct;
  $(textId).textContent = pct + " %" + (estimated ? " (estimated from the baud rate)" : "");
}

// --- Link ---

function showLink(doc) {
  const fields = $("link-fields");
  fields.replaceChildren();
  const add = (k, v) => {
    if (v === undefined || v === "") return;
    const dt = document.createElement("dt");
    dt.textContent = k;
    const dd = document.createElement("dd");
    dd.textContent = v;
    fields.append(dt, dd);
  };
  add("link", doc.link);
  add("port", doc.port);
  add("baud rate", doc.baud);
  add("module", doc.module);
  add("version", doc.version);
  add("factory block", doc.factory);
  add("face version", doc.face_version);
  add("round trip", doc.round_trip_ms !== undefined ? doc.round_trip_ms.toFixed(2) + " ms" : "");
  add("library", doc.library);
  const badge = $("link-summary");
  badge.textContent = doc.ok ? "connected: " + (doc.module || "module") : "link failed";
  badge.className = "badge " + (doc.ok ? "ok" : "bad");
  say("link-message", doc.ok ? doc.message : failure(doc), doc.ok);
}

async function linkCheck() {
  const { http, doc } = await api("POST", "/api/link/check");
  if (http === 409) return say("link-message", doc.error, false);
  showLink(doc || { ok: false, error: "HTTP " + http });
}

// --- Simulator ---

async function sim(params) {
  const { doc } = await api("POST", "/api/sim?" + new URLSearchParams(params));
  say("sim-message", doc.ok ? "done: " + doc.line : doc.error, doc.ok);
}

// --- Fingerprint ---

function fingerPoll(job) {
  showSteps("finger-steps", job);
  $("finger-sensor").textContent = job.sensor ? "sensor: " + job.sensor : "";
  showProgress("finger-progress", "finger-percent", job.progress, job.progress.estimated);
}

function showGrey(grey) {
  const box = $("finger-grey");
  box.replaceChildren();
  const table = document.createElement("table");
  for (const c of grey.checks) {
    const tr = table.insertRow();
    tr.insertCell().textContent = c.pass ? "✔" : "✘";
    tr.cells[0].className = c.pass ? "pass" : "fail";
    tr.insertCell().textContent = c.check;
    tr.insertCell().textContent = c.value;
  }
  const range = table.insertRow();
  range.insertCell();
  range.insertCell().textContent = "grey levels";
  range.insertCell().textContent = grey.min + " to " + grey.max;
  const histogram = document.createElement("div");
  histogram.className = "histogram";
  histogram.title = "histogram of grey levels, 16 bins";
  const top = Math.max(...grey.histogram, 1);
  for (const n of grey.histogram) {
    const bar = document.createElement("div");
    bar.style.height = Math.round((60 * n) / top) + "px";
    histogram.append(bar);
  }
  box.append(table, histogram);
}

async function fingerCapture() {
  $("finger-progress").value = 0;
  const size = $("finger-size").value.trim();
  const out = await runJob("/api/finger/capture?" + new URLSearchParams({ size }), "capture",
    fingerPoll);
  if (!out || !out.ok) return say("finger-message", failure(out), false);
  $("finger-progress").value = 100;
  $("finger-percent").textContent = "100 %";
  const img = $("finger-image");
  img.onload = () => {
    img.hidden = false;
    img.dataset.shown = out.image;
  };
  img.src = withToken(out.image);
  $("finger-bmp").href = withToken(out.image + "&as=bmp");
  $("finger-bmp").hidden = false;
  showGrey(out.grey);
  say("finger-message", `captured ${out.result.width} × ${out.result.height}`, true);
}

async function fingerEnrol() {
  const slot = $("finger-slot").value;
  const out = await runJob("/api/finger/enrol?" + new URLSearchParams({ slot }), "enrolment",
    fingerPoll);
  if (!out || !out.ok) return say("finger-message", "enrolment failed: " + failure(out), false);
  say("finger-message", out.message, true);
  loadStore();
}

async function fingerSearch() {
  const out = await runJob("/api/finger/search", "search", fingerPoll);
  if (!out) return;
  if (out.ok) {
    say("finger-message", `found in slot ${out.result.slot}, score ${out.result.score}`, true);
  } else {
    say("finger-message", "not found: " + failure(out), false);
  }
}

// --- Template store ---

async function loadStore() {
  $("store-range").textContent = `slots ${storeFirst} to ${storeFirst + storeCount - 1}`;
  const { http, doc } = await api("GET",
    "/api/templates?" + new URLSearchParams({ first: storeFirst, count: storeCount }));
  if (http !== 200 || !doc.ok) return say("store-message", failure(doc), false);
  const used = new Set(doc.result["in_use"]);
  const grid = $("store-grid");
  grid.replaceChildren();
  for (let s = storeFirst; s < storeFirst + storeCount; ++s) {
    const b = document.createElement("button");
    b.textContent = s;
    b.dataset.slot = s;
    b.className = (used.has(s) ? "used" : "") + (s === chosenSlot ? " chosen" : "");
    b.title = used.has(s) ? `slot ${s}: a template` : `slot ${s}: empty`;
    b.onclick = () => chooseSlot(s, used.has(s));
    grid.append(b);
  }
  say("store-message", `${doc.result.used} of these slots hold a template`);
}

function chooseSlot(slot, used) {
  chosenSlot = slot;
  for (const b of $("store-grid").children) {
    b.classList.toggle("chosen", Number(b.dataset.slot) === slot);
  }
  $("store-selected").textContent = `slot ${slot}` + (used ? " (used)" : " (empty)");
  $("store-delete").disabled = false;
  const link = $("store-download");
  link.classList.remove("disabled");
  link.href = withToken("/api/templates/download?" +
    new URLSearchParams({ slot, algo: $("store-algo").value }));
  link.download = `slot-${slot}-${$("store-algo").value}.tpl`;
}

async function storeAction(method, path, body) {
  const { doc } = await api(method, path, body);
  say("store-message", doc.ok ? doc.message || "done" : failure(doc), doc.ok);
  await loadStore();
  refreshTrace();
}

// --- Face ---

async function faceCapture() {
  const format = $("face-format").value;
  const size = $("face-size").value;
  const out = await runJob("/api/face/capture?" + new URLSearchParams({ format, size }),
    "face capture", (job) => say("face-message", job.steps.at(-1) || ""));
  if (!out || !out.ok) return say("face-message", failure(out), false);
  const img = $("face-image");
  const box = $("face-box");
  img.onload = () => {
    $("face-frame").hidden = false;
    // The box in the picture's own pixels, placed in percent so it follows the shown size.
    if (out.box) {
      box.style.left = (100 * out.box.x) / out.width + "%";
      box.style.top = (100 * out.box.y) / out.height + "%";
      box.style.width = (100 * out.box.width) / out.width + "%";
      box.style.height = (100 * out.box.height) / out.height + "%";
      box.dataset.box = [out.box.x, out.box.y, out.box.width, out.box.height].join(",");
    }
    box.hidden = !out.box;
    img.dataset.shown = out.picture;
  };
  img.src = withToken(out.picture);
  say("face-message", `${out.result.format} ${out.width} × ${out.height}` +
    (out.box ? `, face at ${out.box.x},${out.box.y} size ${out.box.width} × ${out.box.height}`
             : ", no face found"), true);
}

async function faceRegister() {
  const user = $("face-user").value;
  const out = await runJob("/api/face/register?" + new URLSearchParams({ user }), "register",
    () => {});
  if (!out) return;
  say("face-message", out.ok ? `registered user ${out.result.user}` : failure(out), out.ok);
}

async function faceRecognise() {
  const out = await runJob("/api/face/recognise", "recognise", () => {});
  if (!out) return;
  say("face-message",
    out.ok ? `recognised user ${out.result.user}, score ${out.result.score}` : failure(out), out.ok);
}

// --- Firmware ---

async function firmwareUpdate() {
  const file = $("fw-file").files[0];
  if (!file) return;
  const image = await file.arrayBuffer();
  $("fw-verdict").textContent = "";
  const params = new URLSearchParams({ address: $("fw-address").value, block: $("fw-block").value });
  const out = await runJob("/api/firmware?" + params, "firmware update",
    (job) => showProgress("fw-progress", "fw-percent", job.progress, false), image);
  if (!out) return;
  if (out.ok) {
    say("fw-verdict", `CRC-32 ${out.result.crc32}: the module confirms the written image`, true);
  } else {
    say("fw-verdict", failure(out), false);
  }
}

// --- Trace: the last lines of the library's protocol trace, newest at the bottom ---

async function refreshTrace() {
  const { doc } = await api("GET", "/api/trace");
  const pre = $("trace-text");
  if (!doc || !doc.available) {
    pre.textContent = doc ? doc.text : "trace not available";
    return;
  }
  $("trace-file").textContent = doc.file;
  pre.textContent = doc.lines.length ? doc.lines.join("\n") : "no frames yet";
  pre.scrollTop = pre.scrollHeight;
}

// --- Start ---

function wire() {
  for (const [id, fn] of [["finger-capture", fingerCapture], ["finger-enrol", fingerEnrol],
    ["finger-search", fingerSearch], ["face-capture", faceCapture],
    ["face-register", faceRegister], ["face-recognise", faceRecognise],
    ["fw-update", firmwareUpdate]]) {
    $(id).dataset.job = "1";
    $(id).onclick = fn;
  }
  $("link-check").onclick = async () => { await linkCheck(); refreshTrace(); };
  $("trace-refresh").onclick = refreshTrace;
  $("sim-place").onclick = () => sim({ action: "place", finger: $("sim-finger").value });
  $("sim-lift").onclick = () => sim({ action: "lift" });
  $("sim-face-show").onclick = () => sim({ action: "face-show", face: $("sim-face").value });
  $("sim-face-away").onclick = () => sim({ action: "face-away" });
  $("sim-fault-set").onclick = () =>
    sim({ action: "fault", name: $("sim-fault").value, value: $("sim-fault-value").value });
  $("sim-fault-clear").onclick = () => sim({ action: "fault", name: "clear" });
  $("store-prev").onclick = () => { storeFirst = Math.max(0, storeFirst - storeCount); loadStore(); };
  $("store-next").onclick = () => { storeFirst += storeCount; loadStore(); };
  $("store-refresh").onclick = loadStore;
  $("store-empty").onclick = () => storeAction("POST", "/api/templates/empty");
  $("store-delete").onclick = () =>
    storeAction("POST", "/api/templates/delete?" + new URLSearchParams({ slot: chosenSlot }));
  $("store-algo").onchange = () => chosenSlot !== null && chooseSlot(chosenSlot, false);
  $("store-upload").onchange = async (e) => {
    const file = e.target.files[0];
    if (!file || chosenSlot === null) return say("store-message", "choose a slot first", false);
    await storeAction("POST", "/api/templates/upload?" +
      new URLSearchParams({ slot: chosenSlot, algo: $("store-algo").value }), await file.arrayBuffer());
    e.target.value = "";
  };
  $("fw-file").onchange = () => { $("fw-update").disabled = jobRunning || !$("fw-file").files.length; };
}

async function start() {
  wire();
  const { http, doc } = await api("GET", "/api/state");
  if (http !== 200) {
    $("link-summary").textContent = doc ? doc.error : "HTTP " + http;
    $("link-summary").className = "badge bad";
    return;
  }
  $("sim-panel").hidden = !doc.simulator;
  await linkCheck();
  await loadStore();
  await refreshTrace();
  document.body.dataset.ready = "1";
}

start();
