"use strict";
// The worker of one recording, run from a blob: URL: emscripten's glue
// (above, createDecoderModule) and this. It receives the module's bytes, the
// file's name and its bytes; it answers with progress messages and one
// result: the findings, the WAV file's bytes and the waveform's peaks.
const FRAMES_PER_STEP = 2000;  // 20 s of speech between progress messages
const PEAK_COLUMNS = 1000;
const INPUT_PATH = "/input";
const OUTPUT_PATH = "/output.wav";
const WAV_HEADER_BYTES = 44;

// The decoder module, instantiated from the bytes the page sent: nothing is
// fetched.
function instantiate(wasmBytes) {
  return createDecoderModule({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(wasmBytes, imports).then((result) => receive(result.instance));
      return {};
    },
    print() {},
    printErr() {},
  });
}

// A C string in the module's memory for the length of use(pointer).
function withCString(module, text, use) {
  const size = module.lengthBytesUTF8(text) + 1;
  const pointer = module._malloc(size);
  try {
    module.stringToUTF8(text, pointer, size);
    return use(pointer);
  } finally {
    module._free(pointer);
  }
}

function findings(module, session) {
  return {
    status: module._web_session_status(session),
    refusal: module._web_session_refusal(session),
    kind: module._web_session_input_kind(session),
    reason: module.UTF8ToString(module._web_session_reason(session)),
    frames: module._web_session_frames(session),
    decoded: module._web_session_frames_decoded(session),
    declaredFrames: module._web_session_declared_frames(session),
    trailingBytes: module._web_session_trailing_bytes(session),
    framesJudged: module._web_session_frames_judged(session),
    judgedFailures: module._web_session_judged_failures(session),
    parityFailures: module._web_session_parity_failures(session),
    lspRepairs: module._web_session_lsp_repairs(session),
    nonfiniteFrames: module._web_session_nonfinite_frames(session),
  };
}

// The largest and smallest sample of each of PEAK_COLUMNS stretches, full
// scale 1.
function peaks(wav) {
  const count = (wav.length - WAV_HEADER_BYTES) >> 1;
  const samples = new Int16Array(wav.buffer, wav.byteOffset + WAV_HEADER_BYTES, count);
  const columns = Math.min(PEAK_COLUMNS, count);
  const out = new Float32Array(2 * columns);
  for (let c = 0; c < columns; c++) {
    const from = Math.floor((c * count) / columns);
    const to = Math.floor(((c + 1) * count) / columns);
    let low = 0;
    let high = 0;
    for (let i = from; i < to; i++) {
      low = Math.min(low, samples[i]);
      high = Math.max(high, samples[i]);
    }
    out[2 * c] = low / 32768;
    out[2 * c + 1] = high / 32768;
  }
  return out;
}

const WEB_DECODING = 0;
const WEB_DONE = 5;

async function decode({ wasm, name, bytes }) {
  const module = await instantiate(wasm);
  const started = performance.now();
  module.FS.writeFile(INPUT_PATH, new Uint8Array(bytes));
  const session = withCString(module, INPUT_PATH, (input) =>
    withCString(module, name, (fileName) =>
      withCString(module, OUTPUT_PATH, (output) => module._web_session_open(input, fileName, output))));
  try {
    const total = module._web_session_frames(session);
    while (module._web_session_status(session) === WEB_DECODING) {
      module._web_session_step(session, FRAMES_PER_STEP);
      self.postMessage({ type: "progress", decoded: module._web_session_frames_decoded(session), total });
    }
    const result = findings(module, session);
    result.seconds = (performance.now() - started) / 1000;
    if (result.status !== WEB_DONE) {
      self.postMessage({ type: "result", findings: result });
      return;
    }
    const wav = module.FS.readFile(OUTPUT_PATH);
    const picture = peaks(wav);
    self.postMessage({ type: "result", findings: result, wav, peaks: picture }, [wav.buffer, picture.buffer]);
  } finally {
    module._web_session_free(session);
  }
}

self.onmessage = (event) => {
  decode(event.data).catch((error) => self.postMessage({ type: "error", message: String(error) }));
};
