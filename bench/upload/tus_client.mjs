// The reference tus client of bench/upload: tus-js-client uploading FILE in chunks of CHUNK bytes
// with the creation headers and metadata the program sends, then the same completion POST.
//
//   node tus_client.mjs FILE ENDPOINT TOKEN CHUNK STORAGE_PATH COMPLETION_URL
// (the test certificate comes through NODE_EXTRA_CA_CERTS)
import { createReadStream, statSync } from "node:fs";
import * as tus from "tus-js-client";

const [file, endpoint, token, chunk, storagePath, completion] = process.argv.slice(2);
await new Promise((resolve, reject) => {
  const upload = new tus.Upload(createReadStream(file), {
    endpoint,
    chunkSize: Number(chunk),
    uploadSize: statSync(file).size,
    retryDelays: [],
    headers: { "x-signature": token, "x-upsert": "true" },
    metadata: { bucketName: "transcription-audio", objectName: storagePath, contentType: "audio/wav", cacheControl: "3600" },
    onError: reject,
    onSuccess: resolve,
  });
  upload.start();
});
const answer = await fetch(completion, { method: "POST", headers: { "content-type": "application/json", "x-parlune-job-token": "bench" }, body: JSON.stringify({ jobId: "bench" }) });
if (!answer.ok) throw new Error(`completion answered ${answer.status}`);
