// The program's side of a meeting upload for page tests: the prepared file's bytes by signed PUT to
// the fake backend, then the completion call with the job token, with the program's failure texts.
import type { BridgeCall } from '../../e2e/page/bridge-stub.js';

export const UPLOAD_BYTES = Buffer.alloc(4096, 7);

/** Answers `upload_meeting_audio`; `tokens` receives the call's secrets (to look for in the console). */
export async function programUpload(call: BridgeCall, tokens: (...secrets: string[]) => void = () => {}) {
  const a = call.args as Record<string, string>;
  tokens(a.completionToken, a.uploadToken ?? '');
  const put = await fetch(a.uploadUrl, { method: 'PUT', headers: { 'Content-Type': a.mimeType, 'x-upsert': 'true' }, body: UPLOAD_BYTES });
  if (!put.ok) return { error: `Meeting upload failed (${put.status}). The original audio remains safe on this PC.` };
  const done = await fetch(a.completionUrl, {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'x-parlune-job-token': a.completionToken }, body: JSON.stringify({ jobId: a.jobId }),
  });
  return done.ok ? { value: null } : { error: `Meeting transcription could not start (${done.status}, job). Your original recording is saved on this device; retry.` };
}
