// A blob that the in-memory IndexedDB of the unit tests gives back as a blob: the test document's
// own Blob does not survive its structured clone, the runtime's does (as the web view's store keeps
// a recording).
import { Blob as RuntimeBlob } from "node:buffer";

export function storableBlob(parts: Uint8Array[], type: string): Blob {
  return new RuntimeBlob(parts, { type }) as unknown as Blob;
}
