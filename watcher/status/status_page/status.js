// The farm's status page: reads /api/status every few seconds and redraws the tables in
// place. Every text from the farm goes in as text, never as markup.
"use strict";

const kRefreshMs = 3000;

function cell(row, text, className) {
  const td = row.insertCell();
  td.textContent = text;
  if (className)
    td.className = className;
  return td;
}

function replaceRows(tbody, rows) {
  tbody.replaceChildren(...rows);
}

function sceneRow(scene) {
  const row = document.createElement("tr");
  row.className = scene.held ? "scene-row held" : "scene-row";
  cell(row, scene.queue, "queue");
  cell(row, scene.scene, "scene");
  const picture = cell(row, "", "thumbnail");
  if (scene.thumbnail) {
    const img = document.createElement("img");
    img.src = scene.thumbnail + "?" + encodeURIComponent(scene.next);
    img.alt = "Latest frame of " + scene.scene;
    picture.append(img);
  }
  const progress = cell(row, "", "progress");
  const bar = document.createElement("progress");
  bar.max = 1000;
  bar.value = Math.round(scene.progress * 1000);
  const percent = document.createElement("span");
  percent.className = "percent";
  percent.textContent = Math.floor(scene.progress * 100) + " %";
  progress.append(bar, percent);
  cell(row, scene.frames, "frames");
  cell(row, scene.remaining, "remaining");
  cell(row, scene.content, "content");
  cell(row, scene.groups, "groups");
  return row;
}

function nodeRow(node) {
  const row = document.createElement("tr");
  row.className = node.offline || node.nameShared ? "node-row offline" : "node-row";
  cell(row, node.name, "name");
  cell(row, node.state, "state");
  cell(row, node.scene, "scene");
  cell(row, node.frames, "frames");
  cell(row, node.lastSeen, "last-seen");
  cell(row, (node.keptOff || []).join(", "), "kept-off");
  return row;
}

function wallText(seconds) {
  const two = n => String(n).padStart(2, "0");
  return Math.floor(seconds / 3600) + ":" + two(Math.floor(seconds / 60) % 60) + ":" + two(seconds % 60);
}

function finishedRow(record) {
  const row = document.createElement("tr");
  row.className = "finished-row";
  cell(row, record.scene, "scene");
  cell(row, record.queue, "queue");
  cell(row, record.lastFrame ? new Date(record.lastFrame).toLocaleString() : "", "finished");
  cell(row, wallText(record.wallSeconds), "wall");
  cell(row, String(record.frames), "frames");
  cell(row, record.framesPerHour === null ? "" : String(Math.round(record.framesPerHour)), "rate");
  cell(row, record.nodes.map(n => n.node + " " + n.frames).join(", "), "nodes");
  return row;
}

function timed(at, text) {
  const li = document.createElement("li");
  const time = document.createElement("time");
  time.textContent = at ? new Date(at).toLocaleString() : "";
  const span = document.createElement("span");
  span.textContent = text;
  li.append(time, span);
  return li;
}

function eventItems(events, note) {
  return events.slice().reverse().map(e => timed(e.at, e.scene + ": " + e.frames.join(", ") + (e[note] ? " (" + e[note] + ")" : "")));
}

function showList(id, items, empty) {
  const list = document.getElementById(id);
  list.replaceChildren(...(items.length ? items : [Object.assign(document.createElement("li"), {className: "quiet", textContent: empty})]));
}

function show(status) {
  document.getElementById("last-checked").textContent = status.lastCheckedText || "Waiting for the watcher's first pass…";
  replaceRows(document.querySelector("#scenes tbody"), status.scenes.map(sceneRow));
  document.getElementById("no-scenes").hidden = status.scenes.length > 0;
  const nodes = status.nodes || [];
  replaceRows(document.querySelector("#nodes tbody"), nodes.map(nodeRow));
  document.getElementById("not-managing").hidden = status.nodes !== null;
  document.getElementById("no-nodes").hidden = status.nodes === null || nodes.length > 0;
  replaceRows(document.querySelector("#finished tbody"), status.finished.slice().reverse().map(finishedRow));
  document.getElementById("none-finished").hidden = status.finished.length > 0;
  showList("requeued", eventItems(status.requeued, "why"), "None.");
  showList("missing", eventItems(status.missingReports, "report"), "None.");
  showList("errors", status.errors.slice().reverse().map(e => timed(e.at, e.text)), "None.");
}

async function refresh() {
  try {
    const answer = await fetch("/api/status", {cache: "no-store"});
    if (!answer.ok)
      throw new Error(answer.status);
    show(await answer.json());
    document.getElementById("connection").hidden = true;
  } catch (e) {
    document.getElementById("connection").hidden = false;
  }
  setTimeout(refresh, kRefreshMs);
}

refresh();
