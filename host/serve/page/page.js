// SPDX-License-Identifier: MIT
// The page of scanfx serve: the scanners, a preview to choose the area on, the
// options of scan (as the server lists them) and the scans, through the JSON API.
"use strict";

const $ = (id) => document.getElementById(id);
const state = { keys: [], bed: null, area: null, jobs: new Map(), scanning: false };

// Keys the page sets itself rather than through the form.
const kOwnKeys = new Set(["device", "device_option"]);
// The keys shown first, open; the others are under "More".
const kMainKeys = new Set(["mode", "resolution", "source", "format", "batch", "max_pages"]);

function setStatus(text) {
  $("status").textContent = text;
}

async function api(path, options) {
  const response = await fetch(path, options);
  const type = response.headers.get("Content-Type") || "";
  const body = type.startsWith("application/json") ? await response.json() : await response.blob();
  if (!response.ok) throw new Error(body && body.error ? body.error : response.status + " " + response.statusText);
  return body;
}

// The options form, from the keys the server takes.
function buildForm() {
  const form = $("options");
  const more = document.createElement("details");
  const summary = document.createElement("summary");
  summary.textContent = "More";
  more.append(summary);
  const main = document.createElement("fieldset");
  for (const key of state.keys) {
    if (kOwnKeys.has(key.key)) continue;
    const label = document.createElement("label");
    label.title = key.help;
    const name = document.createElement("span");
    name.textContent = key.key.replace(/_/g, " ");
    let input;
    if (key.kind === "flag") {
      input = document.createElement("input");
      input.type = "checkbox";
    } else if (key.kind === "choice") {
      input = document.createElement("select");
      const none = document.createElement("option");
      none.value = "";
      none.textContent = key.key === "format" ? "pdf" : "default";
      input.append(none);
      for (const choice of key.choices) {
        if (key.key === "format" && choice.name === "pdf") continue;
        const option = document.createElement("option");
        option.value = choice.name;
        option.textContent = choice.name;
        option.title = choice.help;
        input.append(option);
      }
    } else {
      input = document.createElement("input");
      input.type = "text";
      input.placeholder = key.default || key.value || "";
    }
    input.name = key.key;
    input.dataset.kind = key.kind;
    label.append(name, input);
    (kMainKeys.has(key.key) ? main : more).append(label);
  }
  form.append(main, more);
}

// The device's own options, under device_option when scan takes them: those that
// are set by software and not already the form's (mode, resolution, source) or the
// area's.
const kCoveredOptions = new Set(["mode", "resolution", "source", "tl-x", "tl-y", "br-x", "br-y"]);

function buildDeviceOptions(options) {
  const old = document.getElementById("device-options");
  if (old) old.remove();
  if (!state.keys.some((key) => key.key === "device_option")) return;
  const fieldset = document.createElement("fieldset");
  fieldset.id = "device-options";
  const legend = document.createElement("legend");
  legend.textContent = "Device";
  fieldset.append(legend);
  for (const option of options) {
    if (!option.active || !option.settable || kCoveredOptions.has(option.name)) continue;
    const label = document.createElement("label");
    label.title = option.offered;
    const name = document.createElement("span");
    name.textContent = option.name;
    let input;
    if (option.values) {
      input = document.createElement("select");
      for (const value of ["", ...option.values]) {
        const item = document.createElement("option");
        item.value = value;
        item.textContent = value === "" ? `(${option.value})` : value;
        input.append(item);
      }
    } else {
      input = document.createElement("input");
      input.type = "text";
      input.placeholder = String(option.value);
    }
    input.dataset.deviceOption = option.name;
    label.append(name, input);
    fieldset.append(label);
  }
  $("options").append(fieldset);
}

// The request's body: what the form holds, the device and the area.
function scanBody() {
  const body = { device: $("device").value };
  const deviceOptions = {};
  for (const input of $("options").elements) {
    if (input.dataset.deviceOption) {
      if (input.value !== "") deviceOptions[input.dataset.deviceOption] = input.value;
      continue;
    }
    if (!input.name) continue;
    if (input.dataset.kind === "flag") {
      if (input.checked) body[input.name] = true;
    } else if (input.value !== "") {
      body[input.name] = /^[0-9]+$/.test(input.value) && input.dataset.kind === "count" ? Number(input.value)
                                                                                       : input.value;
    }
  }
  if (state.area && state.bed && state.keys.some((key) => key.key === "area")) {
    const mm = areaInMillimetres();
    body.area = `${mm.left},${mm.top},${Math.max(mm.right - mm.left, 1)}x${Math.max(mm.bottom - mm.top, 1)}`;
  }
  if (Object.keys(deviceOptions).length > 0 && state.keys.some((key) => key.key === "device_option")) {
    body.device_option = deviceOptions;
  }
  return body;
}

// The bed's size in millimetres, from the device's br-x and br-y ranges.
function bedOf(options) {
  const find = (name) => options.find((option) => option.name === name && option.range);
  const x = find("br-x");
  const y = find("br-y");
  return x && y ? { width: x.range.max, height: y.range.max } : null;
}

function areaInMillimetres() {
  const a = state.area;
  const round = (v) => Math.round(v);
  return {
    left: round(a.left * state.bed.width),
    top: round(a.top * state.bed.height),
    right: round(a.right * state.bed.width),
    bottom: round(a.bottom * state.bed.height),
  };
}

function showArea() {
  const box = $("area");
  if (!state.area) {
    box.hidden = true;
    $("area-text").textContent = "Drag on the preview to choose the area; the whole bed otherwise.";
    return;
  }
  const a = state.area;
  box.hidden = false;
  box.style.left = a.left * 100 + "%";
  box.style.top = a.top * 100 + "%";
  box.style.width = (a.right - a.left) * 100 + "%";
  box.style.height = (a.bottom - a.top) * 100 + "%";
  if (state.bed) {
    const mm = areaInMillimetres();
    $("area-text").textContent = `Area: ${mm.left}–${mm.right} mm across, ${mm.top}–${mm.bottom} mm down.`;
  } else {
    $("area-text").textContent = "Area chosen (the device states no bed size).";
  }
}

function watchDrag() {
  const bed = $("bed");
  let start = null;
  const at = (event) => {
    const r = $("preview").getBoundingClientRect();
    const clamp = (v) => Math.min(1, Math.max(0, v));
    return { x: clamp((event.clientX - r.left) / r.width), y: clamp((event.clientY - r.top) / r.height) };
  };
  bed.addEventListener("pointerdown", (event) => {
    if (!$("preview").src) return;
    start = at(event);
    bed.setPointerCapture(event.pointerId);
  });
  bed.addEventListener("pointermove", (event) => {
    if (!start) return;
    const p = at(event);
    state.area = {
      left: Math.min(start.x, p.x), right: Math.max(start.x, p.x),
      top: Math.min(start.y, p.y), bottom: Math.max(start.y, p.y),
    };
    showArea();
  });
  bed.addEventListener("pointerup", () => {
    start = null;
    if (state.area && (state.area.right - state.area.left < 0.01 || state.area.bottom - state.area.top < 0.01)) {
      state.area = null;
      showArea();
    }
  });
}

async function loadDevice() {
  state.bed = null;
  state.area = null;
  showArea();
  const device = $("device").value;
  try {
    const options = await api("/api/devices/" + encodeURIComponent(device) + "/options");
    state.bed = bedOf(options);
    buildDeviceOptions(options);
  } catch (error) {
    setStatus(error.message);
  }
}

async function preview() {
  const button = $("preview-button");
  button.disabled = true;
  setStatus("Making a preview…");
  try {
    const image = await api("/api/preview?device=" + encodeURIComponent($("device").value));
    const old = $("preview").src;
    $("preview").src = URL.createObjectURL(image);
    if (old) URL.revokeObjectURL(old);
    setStatus("Preview ready");
  } catch (error) {
    setStatus(error.message);
  }
  button.disabled = false;
}

async function scan() {
  setStatus("Starting the scan…");
  try {
    const { id } = await api("/api/scans", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(scanBody()),
    });
    setStatus("Scan " + id.slice(0, 8) + " queued");
    state.scanning = true;
    refresh();
  } catch (error) {
    setStatus(error.message);
  }
}

function jobButton(text, action) {
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = text;
  button.addEventListener("click", async () => {
    try {
      await action();
    } catch (error) {
      setStatus(error.message);
    }
    refresh();
  });
  return button;
}

// A scan's card: its state, its pages' thumbnails and what can be done with it.
function renderJob(job) {
  let item = state.jobs.get(job.id);
  if (!item) {
    item = { element: document.createElement("li"), shown: "" };
    item.element.dataset.id = job.id;
    state.jobs.set(job.id, item);
    $("jobs").prepend(item.element);
  }
  const shown = JSON.stringify(job);
  if (item.shown === shown) return;
  item.shown = shown;
  const li = item.element;
  li.replaceChildren();
  li.dataset.state = job.state;
  const title = document.createElement("div");
  title.className = "state-" + job.state;
  const pages = job.pages + " page" + (job.pages === 1 ? "" : "s");
  title.textContent = `${job.format.toUpperCase()} · ${job.state} · ${pages}`;
  li.append(title);
  if (job.error) {
    const error = document.createElement("div");
    error.className = "state-failed";
    error.textContent = job.error;
    li.append(error);
  }
  const thumbs = document.createElement("div");
  thumbs.className = "thumbs";
  for (let page = 1; page <= job.pages; ++page) {
    const img = document.createElement("img");
    img.alt = "page " + page;
    img.src = `/api/scans/${job.id}/pages/${page}/thumbnail`;
    thumbs.append(img);
  }
  li.append(thumbs);
  const base = "/api/scans/" + job.id;
  if (job.state === "waiting") {
    li.append(jobButton("Next page", () => api(base + "/continue", { method: "POST" })));
    li.append(jobButton("Finish", () => api(base + "/continue", { method: "POST", body: JSON.stringify({ finish: true }) })));
  }
  if (job.state === "queued" || job.state === "scanning" || job.state === "waiting") {
    li.append(jobButton("Cancel", () => api(base + "/cancel", { method: "POST" })));
  } else {
    if (job.file) {
      const link = document.createElement("a");
      link.href = base + "/file";
      link.textContent = "Download";
      link.className = "download";
      link.setAttribute("download", "");
      li.append(link, " ");
    }
    li.append(jobButton("Delete", () => api(base, { method: "DELETE" })));
  }
}

async function refresh() {
  try {
    const jobs = await api("/api/scans");
    const ids = new Set(jobs.map((job) => job.id));
    for (const [id, item] of state.jobs) {
      if (!ids.has(id)) {
        item.element.remove();
        state.jobs.delete(id);
      }
    }
    for (const job of jobs) renderJob(job);
    $("no-scans").hidden = jobs.length > 0;
    const running = jobs.find((job) => job.state === "scanning");
    if (running) {
      setStatus(`Scanning: ${running.pages} page${running.pages === 1 ? "" : "s"} so far`);
    } else if (jobs.some((job) => job.state === "waiting")) {
      setStatus("Waiting: place the next page and press Next page, or Finish");
    } else if (state.scanning) {
      setStatus("Ready");
    }
    state.scanning = Boolean(running) || jobs.some((job) => job.state === "queued");
  } catch (error) {
    setStatus(error.message);
  }
}

async function start() {
  watchDrag();
  $("preview-button").addEventListener("click", preview);
  $("scan-button").addEventListener("click", scan);
  $("device").addEventListener("change", loadDevice);
  try {
    state.keys = await api("/api/scan-options");
    buildForm();
    const devices = await api("/api/devices");
    for (const device of devices) {
      const option = document.createElement("option");
      option.value = device.name;
      option.textContent = `${device.vendor} ${device.model} (${device.name})`;
      $("device").append(option);
    }
    if (devices.length === 0) {
      setStatus("No scanner found");
    } else {
      setStatus("Ready");
      $("preview-button").disabled = false;
      $("scan-button").disabled = false;
      await loadDevice();
    }
  } catch (error) {
    setStatus(error.message);
  }
  refresh();
  setInterval(refresh, 1000);
}

start();
