// The program's own commands as the page knows them: name, argument keys with their JSON types,
// the shape of the answer and how the page uses the command. Every wrapper of the platform bridge
// and every direct call goes through this list, so the page can be compared with the program's
// command table in one place.

export type ArgType =
  | "string"
  | "string|null"
  | "boolean"
  | "number"
  | "number|null"
  | "unsigned|null"
  | "unsigned"
  | "string[]"
  | "labels";

export type AnswerShape = "null" | "boolean" | "string" | "number" | "number|null" | "string|null" | "object" | "object|null" | "array";

export interface ArgSpec {
  type: ArgType;
  /** The key may be left out (the program then uses its default). */
  optional?: boolean;
}

export type CommandUse =
  /** Called through a wrapper of the platform bridge. */
  | "wrapper"
  /** Called directly by the feature that owns it. */
  | "direct"
  /** Exists in the program for other builds; this page never calls it. */
  | "never";

export interface CommandSpec {
  args: Readonly<Record<string, ArgSpec>>;
  answer: AnswerShape;
  use: CommandUse;
}

const s: ArgSpec = { type: "string" };

export const COMMANDS = {
  // desktop shell and dictation support
  inject_text: { args: { text: s }, answer: "null", use: "wrapper" },
  copy_text: { args: { text: s }, answer: "null", use: "wrapper" },
  remember_insertion_target: { args: {}, answer: "boolean", use: "wrapper" },
  follow_insertion_target: { args: { reset: { type: "boolean" } }, answer: "boolean", use: "wrapper" },
  wait_for_shortcut_release: { args: { shortcut: s }, answer: "boolean", use: "wrapper" },
  set_tray_labels: { args: { labels: { type: "labels" } }, answer: "null", use: "wrapper" },
  set_tray_hands_free: { args: { label: s }, answer: "null", use: "direct" },
  overlay_set_visible: { args: { visible: { type: "boolean" } }, answer: "boolean", use: "direct" },
  overlay_pong: { args: { seq: { type: "unsigned" } }, answer: "null", use: "direct" },
  get_runtime_capabilities: { args: {}, answer: "object", use: "wrapper" },
  register_fn_shortcut: { args: {}, answer: "null", use: "never" },
  unregister_fn_shortcut: { args: {}, answer: "null", use: "never" },
  web_auth: { args: { url: s }, answer: "null", use: "never" },
  begin_mic_start: { args: {}, answer: "boolean", use: "never" },
  end_mic_start: { args: {}, answer: "null", use: "never" },
  input_routes: { args: {}, answer: "object", use: "never" },
  input_sample_rate: { args: { label: { type: "string|null" } }, answer: "number|null", use: "never" },
  mac_accessibility_status: { args: {}, answer: "boolean", use: "never" },
  request_mac_accessibility: { args: {}, answer: "boolean", use: "never" },
  open_mac_accessibility_settings: { args: {}, answer: "null", use: "never" },
  // audio import and compression
  begin_audio_import: { args: { extension: s }, answer: "string", use: "wrapper" },
  append_audio_import_chunk: {
    args: { id: s, offset: { type: "unsigned" }, data: s },
    answer: "number",
    use: "wrapper",
  },
  compress_audio_import: {
    args: {
      id: s,
      expectedDurationSeconds: { type: "number" },
      partSeconds: { type: "number|null" },
      maxPartBytes: { type: "unsigned|null" },
    },
    answer: "array",
    use: "wrapper",
  },
  discard_audio_import: { args: { id: s }, answer: "null", use: "wrapper" },
  // meeting capture, upload and playback files
  start_meeting_capture: {
    args: { userId: s, microphoneId: { type: "string|null" }, systemAudioId: { type: "string|null" } },
    answer: "object",
    use: "wrapper",
  },
  stop_meeting_capture: { args: {}, answer: "object", use: "wrapper" },
  prepare_meeting_upload: { args: { path: s }, answer: "object", use: "wrapper" },
  upload_meeting_audio: {
    args: {
      path: s,
      uploadUrl: s,
      completionUrl: s,
      completionToken: s,
      jobId: s,
      mimeType: s,
      uploadToken: { type: "string", optional: true },
      storagePath: { type: "string", optional: true },
    },
    answer: "null",
    use: "wrapper",
  },
  recover_interrupted_meetings: { args: { userId: s }, answer: "array", use: "wrapper" },
  get_meeting_context: { args: {}, answer: "object|null", use: "direct" },
  list_audio_devices: { args: {}, answer: "object", use: "wrapper" },
  delete_meeting_audio: { args: { path: s }, answer: "null", use: "wrapper" },
  reveal_meeting_audio: { args: { path: s }, answer: "null", use: "wrapper" },
  retain_meeting_audio: { args: { path: s, transcriptionId: s }, answer: "string", use: "wrapper" },
  prune_playback_audio: { args: { keep: { type: "string[]" } }, answer: "number", use: "wrapper" },
  delete_playback_audio: { args: { path: s }, answer: "null", use: "wrapper" },
  playback_audio_exists: { args: { path: s }, answer: "boolean", use: "wrapper" },
} as const satisfies Record<string, CommandSpec>;

export type CommandName = keyof typeof COMMANDS;

/** Whether a value fits an argument type (used by tests that compare calls with this list). */
export function fitsArgType(type: ArgType, value: unknown): boolean {
  switch (type) {
    case "string":
      return typeof value === "string";
    case "string|null":
      return value === null || typeof value === "string";
    case "boolean":
      return typeof value === "boolean";
    case "number":
      return typeof value === "number" && Number.isFinite(value);
    case "number|null":
      return value === null || (typeof value === "number" && Number.isFinite(value));
    case "unsigned|null":
      return value === null || (typeof value === "number" && Number.isInteger(value) && value >= 0);
    case "unsigned":
      return typeof value === "number" && Number.isInteger(value) && value >= 0;
    case "string[]":
      return Array.isArray(value) && value.every((item) => typeof item === "string");
    case "labels": {
      if (typeof value !== "object" || value === null) return false;
      const labels = value as Record<string, unknown>;
      return ["open", "showOverlay", "quit", "tooltip"].every((key) => typeof labels[key] === "string");
    }
  }
}
