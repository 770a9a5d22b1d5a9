// The speech-to-text stream client against the fake service: the start message, audio frames and
// end of audio on the wire, results without markers, every error the service or the network can
// produce, the end-of-stream rule, and the connect time-out through an injected timer.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WebSocket as NodeSocket } from "ws";
import { createFakeStt, type Behaviour, type FakeStt, START_KEYS } from "../../tools/fake-stt/server";
import { SpeechStream, speechLanguageHints, type SpeechResult, type SpeechStreamError, type Timers } from "../src/dictation/speechStream";

let stt: FakeStt;
beforeAll(async () => {
  stt = await createFakeStt();
});
afterAll(() => stt.close());

const EBML = [0x1a, 0x45, 0xdf, 0xa3];
function slice(i: number): ArrayBuffer {
  const bytes = new Uint8Array(480).fill(i % 251);
  if (i === 0) bytes.set(EBML, 0);
  return bytes.buffer;
}

interface Seen {
  results: SpeechResult[];
  errors: SpeechStreamError[];
  events: string[];
}

function stream(apiKey: string, options: { endpoint?: string; timers?: Timers; hints?: string[] } = {}) {
  const s = new SpeechStream({
    apiKey,
    endpoint: options.endpoint ?? stt.endpoint,
    start: { model: "stt-rt-v6", audio_format: "auto", enable_language_identification: true, language_hints: options.hints ?? ["en"], enable_endpoint_detection: false },
    connectTimeoutMs: 20_000,
    createSocket: (url) => {
      // Node's socket throws an unheard "error" that a browser would only dispatch
      const socket = new NodeSocket(url);
      socket.on("error", () => {});
      return socket as unknown as WebSocket;
    },
    timers: options.timers,
  });
  const seen: Seen = { results: [], errors: [], events: [] };
  s.on("result", (r) => {
    seen.results.push(r);
    seen.events.push("result");
  });
  s.on("endpoint", () => seen.events.push("endpoint"));
  s.on("finalized", () => seen.events.push("finalized"));
  s.on("finished", () => seen.events.push("finished"));
  s.on("error", (e) => {
    seen.errors.push(e);
    seen.events.push("error");
  });
  return { s, seen };
}

const finals = (seen: Seen) => seen.results.flatMap((r) => r.tokens.filter((t) => t.is_final).map((t) => t.text)).join("");
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Sends `frames` slices a little apart, stopping when the stream no longer takes audio. */
async function feed(s: SpeechStream, frames: number): Promise<number> {
  let sent = 0;
  for (let i = 0; i < frames; i++) {
    if (s.state !== "connected") break;
    try {
      s.sendAudio(slice(i));
    } catch {
      break;
    }
    sent++;
    await pause(2);
  }
  return sent;
}

describe("a normal dictation on the wire", () => {
  it("sends the start message with exactly its keys, the slices as they are and one empty end frame", async () => {
    const index = stt.connections.length;
    const { s, seen } = stream(stt.issueKey("normal"), { hints: ["en", "no"] });
    await s.connect();
    expect(s.state).toBe("connected");
    await feed(s, 40);
    await s.finish();
    expect(s.state).toBe("finished");
    const conn = await stt.waitForClose(index);
    expect(conn.violations).toEqual([]);
    expect(Object.keys(JSON.parse(conn.startRaw!))).toEqual(START_KEYS);
    expect(conn.start).toMatchObject({ model: "stt-rt-v6", audio_format: "auto", language_hints: ["en", "no"], enable_language_identification: true, enable_endpoint_detection: false });
    expect(conn.frames.map((f) => f.bytes)).toEqual(Array(40).fill(480));
    expect(conn.endOfAudioAt).toBeDefined();
    expect(finals(seen)).toBe("Hello world. This is a dictation test.");
    // the markers are reported as events and never reach the tokens
    expect(seen.results.flatMap((r) => r.tokens.map((t) => t.text))).not.toContain("<end>");
    expect(seen.results.flatMap((r) => r.tokens.map((t) => t.text))).not.toContain("<fin>");
    expect(seen.events).toContain("endpoint");
    expect(seen.events).toContain("finalized");
    // a message's markers and its end follow its result
    const marks = seen.events.flatMap((e, i) => (e === "result" ? [] : [[seen.events[i - 1], e]]));
    expect(marks.every(([before]) => before === "result" || before === "endpoint" || before === "finalized")).toBe(true);
    expect(seen.events.slice(-2)).toEqual(["result", "finished"]);
    expect(Math.max(...seen.results.map((r) => r.total_audio_proc_ms))).toBeGreaterThan(0);
    expect(seen.errors).toEqual([]);
  });

  it.each<[Behaviour, (seen: Seen) => void]>([
    ["split-finals", (seen) => expect(finals(seen)).toBe("Hello world. This is a dictation test.")],
    ["zero-counters", (seen) => expect(seen.results.every((r) => r.total_audio_proc_ms === 0 && r.final_audio_proc_ms === 0)).toBe(true)],
    ["binary-from-server", (seen) => expect(finals(seen)).toBe("Hello world. This is a dictation test.")],
  ])("%s ends with every final token and no error", async (behaviour, check) => {
    const { s, seen } = stream(stt.issueKey(behaviour));
    await s.connect();
    await feed(s, 40);
    await s.finish();
    expect(seen.errors).toEqual([]);
    check(seen);
  });

  it("a service that finishes on its own ends the stream; later audio is a state error and nothing more is reported", async () => {
    const { s, seen } = stream(stt.issueKey({ behaviour: "finish-early", afterFrames: 10 }));
    await s.connect();
    await feed(s, 40);
    await pause(100);
    expect(s.state).toBe("finished");
    expect(seen.events.at(-1)).toBe("finished");
    expect(() => s.sendAudio(slice(50))).toThrow('Cannot send audio: session is in "finished" state');
    await expect(s.finish()).rejects.toThrow('Cannot finish: session is in "finished" state');
    expect(seen.errors).toEqual([]);
  });
});

describe("errors", () => {
  it.each<[Behaviour, string, string, number | null]>([
    ["error-408", "Request timeout", "network", 408],
    ["error-401", "Invalid API key", "auth", 401],
    ["error-429", "", "usage_limit", 429],
    ["error-500", "", "network", 500],
    ["error-with-tokens", "", "service", null],
    ["non-json", "Invalid message from the speech service", "protocol", null],
  ])("%s is an error event, then the client is done", async (behaviour, message, kind, code) => {
    const { s, seen } = stream(stt.issueKey({ behaviour, afterFrames: 5 }));
    await s.connect();
    await feed(s, 30);
    await pause(200);
    expect(s.state).toBe("error");
    expect(seen.errors).toHaveLength(1);
    const [error] = seen.errors;
    if (message) expect(error!.message.startsWith(message)).toBe(true);
    expect(error!.kind).toBe(kind);
    if (code !== null) expect(error!.code).toBe(code);
    if (behaviour === "error-with-tokens") expect(seen.results).toEqual([]);
    expect(() => s.sendAudio(slice(1))).toThrow('Cannot send audio: session is in "error" state');
  });

  it("a socket closed after the end of audio rejects the finish", async () => {
    const { s, seen } = stream(stt.issueKey("close-before-finished"));
    await s.connect();
    await feed(s, 10);
    await expect(s.finish()).rejects.toThrow("WebSocket closed before finished response");
    expect(s.state).toBe("error");
    expect(seen.errors.map((e) => e.message)).toEqual(["WebSocket closed before finished response"]);
  });

  it("a socket closed while streaming reports it once and the client is closed", async () => {
    const { s, seen } = stream(stt.issueKey({ behaviour: "close-mid-stream", afterFrames: 5 }));
    await s.connect();
    await feed(s, 40);
    await pause(100);
    // the close arrives as an event, or shows first as a socket that no longer takes audio
    const [error, ...more] = seen.errors;
    expect(more).toEqual([]);
    expect([
      ["closed", "WebSocket closed unexpectedly"],
      ["error", "WebSocket is not open"],
    ]).toContainEqual([s.state, error!.message]);
  });

  it("closing while the service never finishes rejects the finish as canceled and reports nothing after", async () => {
    const index = stt.connections.length;
    const { s, seen } = stream(stt.issueKey("never-finish"));
    await s.connect();
    await feed(s, 10);
    const finish = s.finish();
    await pause(200);
    s.close();
    await expect(finish).rejects.toThrow("Session canceled");
    expect(s.state).toBe("canceled");
    const conn = await stt.waitForClose(index);
    expect(conn.closedBy).toBe("client");
    expect(seen.errors).toEqual([]);
  });
});

describe("connecting", () => {
  it("times out through its timer while the handshake hangs, leaving the client in error", async () => {
    let fire: (() => void) | undefined;
    const timers: Timers = {
      setTimeout: (handler) => {
        fire = handler;
        return 1;
      },
      clearTimeout: () => {},
    };
    stt.nextUpgrades({ hold: true });
    const { s } = stream(stt.issueKey("normal"), { timers });
    const connecting = s.connect();
    await pause(100);
    expect(s.state).toBe("connecting");
    fire!();
    await expect(connecting).rejects.toThrow("Connection timed out");
    expect(s.state).toBe("error");
  });

  it("a refused address fails to connect; a second connect is a state error", async () => {
    const { s } = stream(stt.issueKey("normal"), { endpoint: `${stt.url}/other-path` });
    await expect(s.connect()).rejects.toThrow("WebSocket connection failed");
    await expect(s.connect()).rejects.toThrow('Cannot connect: session is in "error" state');
  });

  it("a key the service did not issue is refused with its error", async () => {
    const { s, seen } = stream("not-a-key");
    await s.connect();
    await pause(200);
    expect(seen.errors.map((e) => [e.kind, e.message])).toEqual([["auth", "Invalid API key"]]);
  });
});

describe("language hints", () => {
  it.each([
    [["en-US", "en-GB", "nb-NO"], ["en", "no"]],
    [["nn-NO", "da-DK"], ["no", "da", "en"]],
    [["nb", "de", "fr", "sv", "fi"], ["no", "de", "fr", "sv", "fi"]],
    [["zh-Hans-CN"], ["zh"]],
    [["fil-PH"], ["fil"]],
    [["x-private", "abcd-EF", "de"], ["de"]],
    [["EN-us", "en"], ["en"]],
    [[], []],
  ])("%j gives %j", (tags, hints) => {
    expect(speechLanguageHints(tags)).toEqual(hints);
  });
});
