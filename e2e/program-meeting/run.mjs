// The run of a meeting test file in the real program: a folder for its sound files, the fakes, the
// program signed in as a new user, and the children the tests start beside it (sound players,
// another program's window). `stop` ends what still runs, each by its id, then the program's run,
// then removes the folder.
import { spawn as spawnChild } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { programHome, signInWithStoredSession, startFakes, startRealProgram, stopProgramRun } from "../program/harness.mjs";

export function meetingRun(name) {
  const run = {
    dir: mkdtempSync(join(tmpdir(), `parlune-program-${name}-`)),
    fakes: null,
    home: null,
    /** The running program; a test that starts it again sets the new one here. */
    app: null,
    children: [],
    /** The fakes and the program, signed in by a stored session as a new user with `email`. */
    async start(email) {
      run.fakes = await startFakes();
      run.home = programHome();
      run.app = await startRealProgram(run.home);
      await signInWithStoredSession(run.app, run.fakes, { email });
    },
    /** A child that the run stops at its end if it still runs. */
    spawn(command, args) {
      const child = spawnChild(command, args, { stdio: "ignore" });
      run.children.push(child);
      return child;
    },
    /** Plays `file` into the sound server's `device`. */
    play(device, file) {
      return run.spawn("paplay", [`--device=${device}`, file]);
    },
    async stop() {
      for (const child of run.children) if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await stopProgramRun(run);
      rmSync(run.dir, { recursive: true, force: true });
    },
  };
  return run;
}
