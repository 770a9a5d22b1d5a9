import { afterEach, describe, expect, it, vi } from "vitest";
import { COMMANDS, fitsArgType, type CommandName, type CommandSpec } from "../src/platform/commands";
import * as bridge from "../src/platform/bridge";
import { makeLocaleBundle, setCurrentBundle } from "../src/i18n/locale";
import { en } from "../src/i18n/tables/en";
import { installNative, type NativeStub, type PostedCall } from "./support/native";

let native: NativeStub | undefined;
afterEach(() => {
  native?.uninstall();
  native = undefined;
});

/** Every call the page made to an own command must fit the command list: known name, known keys, right types. */
function expectFitsCatalogue(call: PostedCall) {
  if (call.cmd.startsWith("plugin:")) return;
  const spec = (COMMANDS as Record<string, CommandSpec>)[call.cmd];
  expect(spec, `unknown command ${call.cmd}`).toBeDefined();
  for (const key of Object.keys(call.args)) {
    expect(spec!.args, `${call.cmd} sent the unknown key ${key}`).toHaveProperty(key);
  }
  for (const [key, arg] of Object.entries(spec!.args)) {
    if (!(key in call.args)) {
      expect(arg.optional, `${call.cmd} left out the required key ${key}`).toBe(true);
      continue;
    }
    expect(fitsArgType(arg.type, call.args[key]), `${call.cmd}.${key} = ${JSON.stringify(call.args[key])}`).toBe(true);
  }
}

const upload = {
  path: "/data/meeting/a.wav",
  uploadUrl: "https://b.example/storage/v1/object/upload/sign/x",
  completionUrl: "https://b.example/functions/v1/submit-transcription",
  completionToken: "t",
  jobId: "j",
  mimeType: "audio/wav",
};

const capture = { id: "m1", path: "/p.wav", durationSeconds: 3, warnings: [] };

// wrapper, call, command, arguments expected on the wire, program answer, resolved value
const wrappers: [string, () => Promise<unknown>, CommandName, Record<string, unknown>, unknown, unknown][] = [
  ["getRuntimeCapabilities", () => bridge.getRuntimeCapabilities(), "get_runtime_capabilities", {},
    { platform: "linux", globalShortcut: true, textInjection: true, microphone: true, systemAudio: true },
    { platform: "linux", globalShortcut: true, textInjection: true, microphone: true, systemAudio: true }],
  ["insertText", () => bridge.insertText(" hello "), "inject_text", { text: " hello " }, null, undefined],
  ["rememberInsertionTarget", () => bridge.rememberInsertionTarget(), "remember_insertion_target", {}, true, true],
  ["followInsertionTarget default", () => bridge.followInsertionTarget(), "follow_insertion_target", { reset: false }, false, false],
  ["followInsertionTarget reset", () => bridge.followInsertionTarget(true), "follow_insertion_target", { reset: true }, true, true],
  ["waitForShortcutRelease", () => bridge.waitForShortcutRelease("CommandOrControl+Shift+Space"), "wait_for_shortcut_release",
    { shortcut: "CommandOrControl+Shift+Space" }, true, true],
  ["copyText", () => bridge.copyText("   "), "copy_text", { text: "   " }, null, undefined],
  ["listAudioDevices", () => bridge.listAudioDevices(), "list_audio_devices", {},
    { microphones: [{ id: "input:0:Mic", name: "Mic", isDefault: true, continuity: false }] },
    { microphones: [{ id: "input:0:Mic", name: "Mic", isDefault: true, continuity: false }], outputs: [] }],
  ["startMeetingCapture with empty options", () => bridge.startMeetingCapture("u1", { microphoneId: "" }), "start_meeting_capture",
    { userId: "u1", microphoneId: null, systemAudioId: null }, { microphoneName: "Mic" }, { microphoneName: "Mic" }],
  ["startMeetingCapture with devices", () => bridge.startMeetingCapture("u1", { microphoneId: "input:1:A", systemAudioId: "output:0:B" }),
    "start_meeting_capture", { userId: "u1", microphoneId: "input:1:A", systemAudioId: "output:0:B" }, {}, {}],
  ["stopMeetingCapture", () => bridge.stopMeetingCapture(), "stop_meeting_capture", {}, capture, capture],
  ["prepareMeetingUpload", () => bridge.prepareMeetingUpload("/p.wav"), "prepare_meeting_upload", { path: "/p.wav" },
    { path: "/p.wav", optimized: false }, { path: "/p.wav", optimized: false }],
  ["recoverInterruptedMeetings", () => bridge.recoverInterruptedMeetings("u1"), "recover_interrupted_meetings", { userId: "u1" },
    [{ userId: "u1", capture }], [{ userId: "u1", capture }]],
  ["uploadMeetingAudio", () => bridge.uploadMeetingAudio({ ...upload }), "upload_meeting_audio", upload, null, undefined],
  ["uploadMeetingAudio with tus keys", () => bridge.uploadMeetingAudio({ ...upload, uploadToken: "u", storagePath: "s" }),
    "upload_meeting_audio", { ...upload, uploadToken: "u", storagePath: "s" }, null, undefined],
  ["deleteMeetingAudio", () => bridge.deleteMeetingAudio("/p.wav"), "delete_meeting_audio", { path: "/p.wav" }, null, undefined],
  ["retainMeetingAudio", () => bridge.retainMeetingAudio("/p.wav", "5b2c"), "retain_meeting_audio", { path: "/p.wav", transcriptionId: "5b2c" },
    "/play/5b2c.mp4", "/play/5b2c.mp4"],
  ["deletePlaybackAudio", () => bridge.deletePlaybackAudio("/play/a.mp4"), "delete_playback_audio", { path: "/play/a.mp4" }, null, undefined],
  ["prunePlaybackAudio", () => bridge.prunePlaybackAudio(["/play/a.mp4"]), "prune_playback_audio", { keep: ["/play/a.mp4"] }, 2, 2],
  ["playbackAudioExists", () => bridge.playbackAudioExists("/play/a.mp4"), "playback_audio_exists", { path: "/play/a.mp4" }, true, true],
  ["revealMeetingAudio", () => bridge.revealMeetingAudio("/p.wav"), "reveal_meeting_audio", { path: "/p.wav" }, null, undefined],
  ["discardAudioImport", () => bridge.discardAudioImport("i1"), "discard_audio_import", { id: "i1" }, null, undefined],
];

describe("platform bridge wrappers", () => {
  it.each(wrappers)("%s names its command, sends its arguments and passes on its answer", async (_name, run, cmd, args, answer, resolved) => {
    native = installNative(() => ({ value: answer }));
    await expect(run()).resolves.toEqual(resolved);
    expect(native.calls).toHaveLength(1);
    expect(native.calls[0]!.cmd).toBe(cmd);
    expect(native.calls[0]!.args).toEqual(args);
    expectFitsCatalogue(native.calls[0]!);
  });

  it("passes a command's error string to the caller unchanged", async () => {
    native = installNative(() => ({ error: "A meeting capture is already running." }));
    await expect(bridge.startMeetingCapture("u1")).rejects.toBe("A meeting capture is already running.");
  });

  it.each([
    ["insertText of spaces only", () => bridge.insertText("   \n ")],
    ["insertText of nothing", () => bridge.insertText("")],
    ["copyText of nothing", () => bridge.copyText("")],
  ])("%s sends nothing", async (_name, run) => {
    native = installNative();
    await expect(run()).resolves.toBeUndefined();
    expect(native.calls).toHaveLength(0);
  });

  it("every wrapped command and every direct command is in the list, and the list has the program's 37 commands", () => {
    const names = Object.keys(COMMANDS);
    expect(names).toHaveLength(37);
    const used = new Set(wrappers.map((row) => row[2]));
    for (const name of ["begin_audio_import", "append_audio_import_chunk", "compress_audio_import", "set_tray_labels"] as const) used.add(name);
    const wrapped = names.filter((name) => COMMANDS[name as CommandName].use === "wrapper");
    expect(new Set(wrapped)).toEqual(used);
    expect(names.filter((name) => COMMANDS[name as CommandName].use === "direct").sort()).toEqual(
      ["get_meeting_context", "overlay_pong", "overlay_set_visible", "set_tray_hands_free"],
    );
  });
});

const TRAY_CALL = {
  cmd: "set_tray_labels",
  args: { labels: { open: "Open Parlune", showOverlay: "Show microphone icon", quit: "Quit Parlune", tooltip: "Parlune – ready to dictate" } },
};
const DIALOG_CALL = { cmd: "plugin:event|emit", args: { event: "parlune://dialog-labels", payload: { ok: "OK", cancel: "Cancel" } } };

describe("the texts the program shows itself", () => {
  // [what, the call, what reaches the program]
  it.each([
    ["setTrayLabels sends the four tray texts of the bundle", () => bridge.setTrayLabels(makeLocaleBundle("en", "en")), [TRAY_CALL]],
    ["setProgramTexts also hands the buttons of the program's dialogs over", () => bridge.setProgramTexts(makeLocaleBundle("en", "en")),
      [TRAY_CALL, DIALOG_CALL]],
  ] as const)("%s and ignores a failure", async (_name, send, expected) => {
    native = installNative(() => ({ error: "poisoned lock: another task failed inside" }));
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    send();
    await vi.waitFor(() => expect(native!.calls).toHaveLength(expected.length));
    await new Promise((resolve) => setTimeout(resolve, 10));
    process.off("unhandledRejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
    expect(native.calls).toMatchObject(expected);
    expectFitsCatalogue(native.calls[0]!);
  });
});

function fileOf(size: number, name: string): File {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 4096) bytes[i] = i % 251;
  return new File([bytes], name);
}

describe("stageAudioImport", () => {
  it("sends a 7,000,000-byte file as three base64 slices in order and reports the bytes copied", async () => {
    const lengths: number[] = [];
    native = installNative((call) => {
      if (call.cmd === "begin_audio_import") return { value: "imp-1" };
      if (call.cmd === "append_audio_import_chunk") {
        const decoded = Buffer.from(String(call.args.data), "base64");
        lengths.push(decoded.length);
        return { value: Number(call.args.offset) + decoded.length };
      }
      return { value: null };
    });
    const progress: number[] = [];
    const file = fileOf(7_000_000, "Team call.M4A");
    await expect(bridge.stageAudioImport(file, (copied) => progress.push(copied))).resolves.toBe("imp-1");
    expect(native.calls[0]).toMatchObject({ cmd: "begin_audio_import", args: { extension: "m4a" } });
    const chunks = native.calls.slice(1);
    expect(chunks.map((call) => call.args.offset)).toEqual([0, 3_145_728, 6_291_456]);
    expect(chunks.every((call) => call.args.id === "imp-1")).toBe(true);
    expect(lengths).toEqual([3_145_728, 3_145_728, 708_544]);
    expect(progress).toEqual([3_145_728, 6_291_456, 7_000_000]);
    native.calls.forEach(expectFitsCatalogue);
  });

  it("sends the slice bytes unchanged", async () => {
    const received: Buffer[] = [];
    native = installNative((call) => {
      if (call.cmd === "begin_audio_import") return { value: "imp" };
      received.push(Buffer.from(String(call.args.data), "base64"));
      return { value: 0 };
    });
    const source = new Uint8Array([0, 1, 2, 250, 251, 252, 253, 254, 255, 61, 43, 47]);
    await bridge.stageAudioImport(new File([source], "a.wav"));
    expect(Buffer.concat(received)).toEqual(Buffer.from(source));
  });

  it.each([
    ["Interview", "interview"],
    ["memo.", "audio"],
    ["archive.tar.GZ", "gz"],
    [".ogg", "ogg"],
  ])("a file named %s is staged with the extension %s", async (name, extension) => {
    native = installNative((call) => ({ value: call.cmd === "begin_audio_import" ? "imp" : 0 }));
    await bridge.stageAudioImport(fileOf(0, name));
    expect(native.calls.map((call) => call.cmd)).toEqual(["begin_audio_import"]);
    expect(native.calls[0]!.args.extension).toBe(extension);
  });

  it("a failed second slice discards the import exactly once and then fails with the slice's error", async () => {
    let chunk = 0;
    native = installNative((call) => {
      if (call.cmd === "begin_audio_import") return { value: "imp-9" };
      if (call.cmd === "append_audio_import_chunk") {
        chunk++;
        return chunk === 2 ? { error: "The audio chunk was damaged in transfer. Try again." } : { value: 1 };
      }
      if (call.cmd === "discard_audio_import") return { error: "Parlune could not remove the temporary audio copy yet." };
      return { value: null };
    });
    await expect(bridge.stageAudioImport(fileOf(7_000_000, "a.mp3"))).rejects.toBe("The audio chunk was damaged in transfer. Try again.");
    expect(native.calls.map((call) => call.cmd)).toEqual([
      "begin_audio_import",
      "append_audio_import_chunk",
      "append_audio_import_chunk",
      "discard_audio_import",
    ]);
    expect(native.calls[3]!.args).toEqual({ id: "imp-9" });
  });
});

describe("compressAudioImport", () => {
  it("reports only this import's progress, sends the fixed arguments and always unsubscribes", async () => {
    native = installNative((call) => {
      if (call.cmd === "compress_audio_import") {
        native!.emit("audio-import-progress", { id: "other", seconds: 99 });
        native!.emit("audio-import-progress", { id: "imp-1", seconds: 5 });
        native!.emit("audio-import-progress", { id: "imp-1", seconds: 10 });
        return { value: [{ path: "/i/compressed.part1.ogg", bytes: 10, durationSeconds: 12, mimeType: "audio/ogg", extension: "ogg" }] };
      }
      return { value: null };
    });
    const seen: number[] = [];
    const parts = await bridge.compressAudioImport({ id: "imp-1", expectedDurationSeconds: 12, onProgress: (s) => seen.push(s) });
    expect(parts).toHaveLength(1);
    expect(seen).toEqual([5, 10]);
    const cmds = native.calls.map((call) => call.cmd);
    expect(cmds).toEqual(["plugin:event|listen", "compress_audio_import", "plugin:event|unlisten"]);
    expect(native.calls[1]!.args).toEqual({ id: "imp-1", expectedDurationSeconds: 12, partSeconds: null, maxPartBytes: null });
    expectFitsCatalogue(native.calls[1]!);
    expect(native.calls[0]!.args).toMatchObject({ event: "audio-import-progress", target: { kind: "Any" } });
    expect(native.calls[2]!.args).toEqual({ event: "audio-import-progress", eventId: 1 });
  });

  it("unsubscribes after a failed compression and passes its error on", async () => {
    native = installNative((call) =>
      call.cmd === "compress_audio_import" ? { error: "The audio file contained no readable audio." } : { value: null },
    );
    await expect(bridge.compressAudioImport({ id: "imp-2", expectedDurationSeconds: 3, partSeconds: 10_797 })).rejects.toBe(
      "The audio file contained no readable audio.",
    );
    expect(native.calls.map((call) => call.cmd)).toEqual(["plugin:event|listen", "compress_audio_import", "plugin:event|unlisten"]);
    expect(native.calls[1]!.args.partSeconds).toBe(10_797);
    expect(native.listeners.size).toBe(0);
  });
});

describe("browser preview (no program)", () => {
  const writes: string[] = [];
  const withClipboard = () => {
    writes.length = 0;
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (text: string) => void writes.push(text) },
    });
  };

  it.each([
    ["getRuntimeCapabilities", () => bridge.getRuntimeCapabilities(),
      { platform: "browser-preview", globalShortcut: false, textInjection: false, microphone: true, systemAudio: false }],
    ["rememberInsertionTarget", () => bridge.rememberInsertionTarget(), false],
    ["followInsertionTarget", () => bridge.followInsertionTarget(true), false],
    ["waitForShortcutRelease", () => bridge.waitForShortcutRelease("CommandOrControl+Shift+Space"), false],
    ["listAudioDevices", () => bridge.listAudioDevices(), { microphones: [], outputs: [] }],
    ["recoverInterruptedMeetings", () => bridge.recoverInterruptedMeetings("u"), []],
    ["prunePlaybackAudio", () => bridge.prunePlaybackAudio([]), 0],
    ["playbackAudioExists", () => bridge.playbackAudioExists("/x"), false],
    ["deleteMeetingAudio", () => bridge.deleteMeetingAudio("/x"), undefined],
    ["deletePlaybackAudio", () => bridge.deletePlaybackAudio("/x"), undefined],
    ["revealMeetingAudio", () => bridge.revealMeetingAudio("/x"), undefined],
    ["discardAudioImport", () => bridge.discardAudioImport("i"), undefined],
  ])("%s answers without the program", async (_name, run, expected) => {
    delete window.__PARLUNE_BRIDGE__;
    await expect(run()).resolves.toEqual(expected);
  });

  it("insertText and copyText write to the browser clipboard", async () => {
    delete window.__PARLUNE_BRIDGE__;
    withClipboard();
    await bridge.insertText("dictated");
    await bridge.copyText(" ");
    await bridge.insertText("  ");
    expect(writes).toEqual(["dictated", " "]);
  });

  it("meeting, upload and import operations fail with the current language's installed-app texts", async () => {
    delete window.__PARLUNE_BRIDGE__;
    setCurrentBundle(makeLocaleBundle("en", "en"));
    const meeting = en.errors.installedAppMeeting;
    const uploadText = en.errors.installedAppUpload;
    await expect(bridge.startMeetingCapture("u")).rejects.toBe(meeting);
    await expect(bridge.stopMeetingCapture()).rejects.toBe(meeting);
    await expect(bridge.prepareMeetingUpload("/p")).rejects.toBe(uploadText);
    await expect(bridge.uploadMeetingAudio({ ...upload })).rejects.toBe(uploadText);
    await expect(bridge.stageAudioImport(fileOf(10, "a.mp3"))).rejects.toBe(uploadText);
    await expect(bridge.compressAudioImport({ id: "i", expectedDurationSeconds: 1 })).rejects.toBe(uploadText);
  });

  it("the tray call does nothing", () => {
    delete window.__PARLUNE_BRIDGE__;
    expect(() => bridge.setTrayLabels(makeLocaleBundle("en", "en"))).not.toThrow();
    expect(() => bridge.setProgramTexts(makeLocaleBundle("en", "en"))).not.toThrow();
  });
});

describe("playbackAudioUrl", () => {
  it.each([
    ["/home/a b/.local/share/parlune/playback/5b2c.mp4", "asset://localhost/%2Fhome%2Fa%20b%2F.local%2Fshare%2Fparlune%2Fplayback%2F5b2c.mp4"],
    ["/p/#?.wav", "asset://localhost/%2Fp%2F%23%3F.wav"],
  ])("%s becomes an asset URL with the path as one encoded component", (path, url) => {
    expect(bridge.playbackAudioUrl(path)).toBe(url);
  });
});
