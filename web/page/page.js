"use strict";
// The page: files from the picker or a drop, each decoded in a worker of its
// own (a few at a time), each shown with its findings, a player, a download
// link and its waveform; a ZIP of every decoded file. Nothing leaves the
// page: the bytes go to the workers by postMessage, the results come back
// the same way, and players and downloads use blob: URLs.

const WORKERS_AT_ONCE = Math.max(1, Math.min(navigator.hardwareConcurrency || 2, 4));
const FRAMES_PER_SECOND = 100;

// Mirrors of decode_session.h.
const STATUS = { CANNOT_OPEN: 2, REFUSED: 3, FAILED: 4, DONE: 5 };
const REFUSAL = { FORMAT: 1, NO_FRAMES: 2, PARITY: 3, CAPTURE: 4, NOT_WAV: 5 };
const KIND = { WAV: 0, CAPTURE: 1, RAW: 2 };

const moduleBytes = Uint8Array.from(atob(document.getElementById("decoder-module").textContent.trim()),
                                    (c) => c.charCodeAt(0));
const workerURL = URL.createObjectURL(
  new Blob([document.getElementById("worker-source").textContent], { type: "text/javascript" }));

const results = document.getElementById("results");
const allSection = document.getElementById("all");
const zipLink = document.getElementById("zip");
const zipProblem = document.getElementById("zip-problem");
const decodedFiles = [];  // {name, bytes} in the order they finished
let zipURL = null;

// "call.g729a.wav" -> "call.g729a.pcm.wav"; a leading dot is no extension.
function outputName(name) {
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? name.slice(0, dot) : name) + ".pcm.wav";
}

function plural(count, one, many) {
  return `${count.toLocaleString("en")} ${count === 1 ? one : many}`;
}

function duration(frames) {
  const seconds = frames / FRAMES_PER_SECOND;
  if (seconds < 60) return `${seconds.toFixed(2)} s`;
  const minutes = Math.floor(seconds / 60);
  const rest = seconds - 60 * minutes;
  if (minutes < 60) return `${minutes} min ${rest.toFixed(1)} s`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min ${rest.toFixed(0)} s`;
}

function element(tag, properties = {}, text = "") {
  const node = document.createElement(tag);
  Object.assign(node, properties);
  if (text) node.textContent = text;
  return node;
}

// Why a file was not decoded, in plain words.
function refusalText(f) {
  switch (f.refusal) {
    case REFUSAL.FORMAT:
      return `Not decoded: this is not G.729 audio. Its WAV header says so (${f.reason}); ` +
             "it is probably playable as it is.";
    case REFUSAL.NO_FRAMES:
      return "Not decoded: the file holds no G.729 frame (a frame is 10 bytes of coded speech).";
    case REFUSAL.PARITY:
      return `Not decoded: this does not look like G.729 frames. ${f.judgedFailures} of ${f.framesJudged} ` +
             "frames fail the parity check that every real G.729 frame passes; it may be another kind " +
             "of audio or data, or badly damaged.";
    case REFUSAL.CAPTURE:
      return "Not decoded: this is a network capture (pcap). This page reads recordings, not captures; " +
             "the command g729a-decode extracts the calls from a capture.";
    case REFUSAL.NOT_WAV:
      return "Not decoded: the name ends in .wav but the file is not a WAV file (it does not begin with RIFF).";
    default:
      return `Not decoded: ${f.reason}.`;
  }
}

// What the decoder found in a decoded file, one sentence each.
function findingTexts(f) {
  const lines = [];
  const frames = plural(f.frames, "frame", "frames");
  lines.push({ text: f.kind === KIND.WAV ? `A WAV file of ${frames}: ${duration(f.frames)} of speech.`
                                         : `Raw G.729 frames without a header, ${frames}: ${duration(f.frames)} of speech.` });
  if (f.declaredFrames > f.frames)
    lines.push({ warning: true, text: `Cut short: the WAV header declares ${plural(f.declaredFrames, "frame", "frames")} ` +
                 `(${duration(f.declaredFrames)}) but the file holds ${f.frames}; the rest of the recording is missing.` });
  if (f.trailingBytes > 0)
    lines.push({ warning: true, text: `The last ${plural(f.trailingBytes, "byte is", "bytes are")} not a whole frame ` +
                 "and were left out." });
  lines.push(f.parityFailures === 0
    ? { text: "Every frame passes the parity check." }
    : { warning: f.parityFailures * 20 > f.frames,
        text: `${plural(f.parityFailures, "frame fails", "frames fail")} the parity check ` +
              `(${(100 * f.parityFailures / f.frames).toFixed(1)} %): their pitch was estimated instead.` });
  if (f.lspRepairs > 0)
    lines.push({ text: `The decoder repaired the spectral envelope of ${plural(f.lspRepairs, "frame", "frames")}.` });
  if (f.nonfiniteFrames > 0)
    lines.push({ warning: true, text: `${plural(f.nonfiniteFrames, "frame", "frames")} held values that are not ` +
                 "numbers (a damaged stream)." });
  return lines;
}

function drawWaveform(canvas, peaks) {
  const width = (canvas.width = Math.max(300, Math.round(canvas.clientWidth * devicePixelRatio)));
  const height = (canvas.height = Math.round(80 * devicePixelRatio));
  const context = canvas.getContext("2d");
  context.fillStyle = getComputedStyle(document.body).color;
  const columns = peaks.length / 2;
  for (let x = 0; x < width; x++) {
    const c = Math.floor((x * columns) / width);
    const top = (1 - peaks[2 * c + 1]) * height / 2;
    const bottom = (1 - peaks[2 * c]) * height / 2;
    context.fillRect(x, top, 1, Math.max(1, bottom - top));
  }
}

function updateZip() {
  if (decodedFiles.length < 2) return;
  allSection.hidden = false;
  zipLink.textContent = `Download all ${decodedFiles.length} decoded files as a ZIP file`;
}

// Unique names inside the archive: a second "a.pcm.wav" becomes "a (2).pcm.wav".
function archiveEntries() {
  const seen = new Map();
  return decodedFiles.map(({ name, bytes }) => {
    const count = (seen.get(name) || 0) + 1;
    seen.set(name, count);
    return { name: count === 1 ? name : name.replace(/\.pcm\.wav$/, ` (${count}).pcm.wav`), bytes };
  });
}

zipLink.addEventListener("click", (event) => {
  if (zipURL) URL.revokeObjectURL(zipURL);
  zipURL = null;
  try {
    zipURL = URL.createObjectURL(Zip.archive(archiveEntries()));
    zipLink.href = zipURL;
    zipProblem.textContent = "";
  } catch (error) {
    event.preventDefault();
    zipProblem.textContent = `No ZIP file: ${error.message}. Download the files one by one.`;
  }
});

function showResult(item, file, message) {
  const f = message.findings;
  item.progress.remove();
  item.li.dataset.status = f.status;
  item.li.dataset.frames = f.frames;
  item.li.dataset.decodeSeconds = f.seconds;
  if (f.status !== STATUS.DONE) {
    item.status.className = "refused";
    item.status.textContent = f.status === STATUS.REFUSED ? refusalText(f) : `Could not read the file: ${f.reason}.`;
    return;
  }
  const name = outputName(file.name);
  const seconds = f.frames / FRAMES_PER_SECOND;
  item.status.textContent = `Decoded in ${f.seconds.toFixed(2)} s` +
    (f.seconds > 0 ? ` (${Math.round(seconds / f.seconds).toLocaleString("en")} × real time).` : ".");
  const list = element("ul", { className: "findings" });
  for (const line of findingTexts(f))
    list.append(element("li", { className: line.warning ? "warning" : "" }, line.text));
  const url = URL.createObjectURL(new Blob([message.wav], { type: "audio/wav" }));
  const audio = element("audio", { controls: true, preload: "metadata", src: url });
  audio.setAttribute("aria-label", `Listen to ${file.name}`);
  const link = element("a", { href: url, download: name, className: "download" }, `Download ${name}`);
  const canvas = element("canvas");
  canvas.setAttribute("role", "img");
  canvas.setAttribute("aria-label", `Waveform of ${file.name}, ${duration(f.frames)}`);
  item.li.append(list, audio, link, canvas);
  drawWaveform(canvas, message.peaks);
  decodedFiles.push({ name, bytes: new Uint8Array(message.wav) });
  updateZip();
}

// The list entry of a file, before its decoding starts.
function addItem(file) {
  const li = element("li");
  li.append(element("h3", {}, file.name));
  const progress = element("progress", { max: 1, value: 0 });
  progress.setAttribute("aria-label", `Decoding ${file.name}`);
  const status = element("p", {}, "Waiting…");
  li.append(progress, status);
  results.append(li);
  return { li, progress, status };
}

function decodeFile(file, item) {
  return new Promise((resolve) => {
    const worker = new Worker(workerURL);
    const end = () => { worker.terminate(); resolve(); };
    worker.onmessage = ({ data }) => {
      if (data.type === "progress") {
        item.progress.max = Math.max(1, data.total);
        item.progress.value = data.decoded;
      } else if (data.type === "result") {
        showResult(item, file, data);
        end();
      } else {
        item.progress.remove();
        item.status.className = "refused";
        item.status.textContent = `Decoding failed: ${data.message}`;
        end();
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      worker.onmessage({ data: { type: "error", message: event.message || "the worker stopped" } });
    };
    item.status.textContent = "Decoding…";
    file.arrayBuffer().then(
      (bytes) => worker.postMessage({ wasm: moduleBytes.slice().buffer, name: file.name, bytes }, [bytes]),
      (error) => worker.onmessage({ data: { type: "error", message: `cannot read the file (${error})` } }));
  });
}

// A few workers at once; the rest wait their turn in order.
const queue = [];
let running = 0;
function startNext() {
  while (running < WORKERS_AT_ONCE && queue.length > 0) {
    const { file, item } = queue.shift();
    running++;
    decodeFile(file, item).then(() => { running--; startNext(); });
  }
}

function addFiles(files) {
  for (const file of files) queue.push({ file, item: addItem(file) });
  startNext();
}

const picker = document.getElementById("files");
picker.addEventListener("change", () => { addFiles(picker.files); picker.value = ""; });

// A file dropped anywhere must not make the browser open it in place of the page.
for (const type of ["dragover", "drop"]) window.addEventListener(type, (event) => event.preventDefault());
const drop = document.getElementById("drop");
drop.addEventListener("dragover", () => drop.classList.add("over"));
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  drop.classList.remove("over");
  addFiles(event.dataTransfer.files);
});
