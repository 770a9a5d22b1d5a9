// The import queue's services in the page: analysis with the page's audio element, staging and
// compression by the program, the job protocol for sending and checking, and the playback store.
import { currentBundle } from "../i18n/locale";
import { compressAudioImport, discardAudioImport, isDesktopApp, stageAudioImport } from "../platform/bridge";
import { registerImportPlayback } from "../localAudio/retention";
import { checkImportJob, JobEndedError, uploadImportFile, uploadImportPart } from "../transcription";
import { analyseImport, importPartName, sniffAudioType } from "./analysis";
import type { ImportQueueServices } from "./queue";

export type ImportJobServices = Pick<
  ImportQueueServices,
  "uploadFile" | "uploadPart" | "checkJob" | "isJobEnded" | "registerPlayback"
>;

/** The job protocol and the playback store of the page. */
export const PAGE_JOB_SERVICES: ImportJobServices = {
  // the file went through the checks when it was added; the job records the type its bytes tell
  uploadFile: async (file, durationSeconds, requestId, onJobId) =>
    uploadImportFile(file, durationSeconds, requestId, onJobId, { mimeType: await sniffAudioType(file) }),
  uploadPart: (part, requestId, name) =>
    uploadImportPart(
      { path: part.path, bytes: part.bytes, durationSeconds: part.durationSeconds, mimeType: "audio/ogg", extension: "ogg" },
      requestId,
      name,
    ),
  checkJob: (jobId) => checkImportJob(jobId),
  isJobEnded: (failure) => failure instanceof JobEndedError,
  registerPlayback: (transcriptionId, file, offsetSeconds, partSeconds) => registerImportPlayback(transcriptionId, file, offsetSeconds, partSeconds),
};

export function createImportServices(jobs: ImportJobServices = PAGE_JOB_SERVICES): ImportQueueServices {
  return {
    analyse: (file) => analyseImport(file, { desktop: isDesktopApp() }),
    stage: (file, onProgress) => stageAudioImport(file, onProgress),
    compress: (request) => compressAudioImport(request),
    discard: (workId) => discardAudioImport(workId),
    partName: (fileName, index, count) => importPartName(fileName, index, count, currentBundle),
    uuid: () => crypto.randomUUID(),
    ...jobs,
  };
}
