// The page's security policy: connect-src admits the configured hosts (loopback in test builds) only.
import assert from "node:assert/strict";
import { test } from "node:test";

import { startProgram } from "./harness.mjs";
import { recordingServer } from "./servers.mjs";

test("a fetch to an allowed host succeeds; one to another host fails and reaches nothing", async () => {
  const allowed = await recordingServer("127.0.0.1");
  const refused = await recordingServer("127.0.0.2");
  const app = await startProgram({ binary: process.env.PARLUNE_BIN });
  try {
    const results = await app.execAsync(
      `const [a, b, done] = arguments;
       const attempt = (url) => fetch(url).then((r) => r.text()).then((t) => "ok: " + t, (e) => "failed: " + e.name);
       Promise.all([attempt(a + "/allowed"), attempt(b + "/refused")]).then(done);`,
      [allowed.url, refused.url],
    );
    assert.equal(results[0], "ok: hello from the test server");
    assert.match(results[1], /^failed: /);
    assert.deepEqual(allowed.requests, ["GET /allowed"]);
    assert.deepEqual(refused.requests, []);
    // Scripts come from our own content only: an inline script does not run.
    const inline = await app.execAsync(
      `const done = arguments[0];
       const s = document.createElement("script");
       s.textContent = "window.inlineRan = true";
       document.head.appendChild(s);
       setTimeout(() => done(window.inlineRan === true), 100);`,
    );
    assert.equal(inline, false);
  } finally {
    await app.stop();
    app.home.remove();
    await allowed.close();
    await refused.close();
  }
});
