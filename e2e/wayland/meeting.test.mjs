// Meeting detection on a Wayland session: it reads the titles of the windows it can see (XWayland
// ones), and a native Wayland window in front, whose title no other program may read, answers the
// command's own code.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startProgram } from "../app/harness.mjs";
import { startField } from "./session.mjs";

let app;
before(async () => {
  app = await startProgram({ binary: process.env.PARLUNE_BIN });
});
after(async () => {
  await app?.stop();
  app?.home.remove();
});

describe("meeting detection on a Wayland session", () => {
  const cases = [
    { backend: "x11", title: "Zoom Meeting", answer: { ok: true, value: { provider: "Zoom", confidence: "possible" } } },
    { backend: "wayland", title: "Zoom Meeting", answer: { ok: false, error: "meeting_detection_unavailable" } },
    { backend: "x11", title: "Notes", answer: { ok: true, value: null } },
  ];
  for (const { backend, title, answer } of cases) {
    it(`a ${backend} window "${title}" in front answers ${JSON.stringify(answer.ok ? answer.value : answer.error)}`, async () => {
      const field = await startField(backend, title);
      try {
        const got = await app.call("get_meeting_context", {});
        assert.deepEqual(answer.ok ? { ok: got.ok, value: got.value } : { ok: got.ok, error: got.error }, answer);
      } finally {
        await field.stop();
      }
    });
  }
});
