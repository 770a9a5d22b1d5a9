// The import queue's services in the page: analysis with the page's audio element, staging and
// compression by the program, the job protocol for sending and checking, and the playback store.
import { currentBundle } from "../i18n/locale";
import { compressAudioImport, discardAudioImport, isDesktopApp, stageAudioImport } from "../platform/bridge";
import { analyseImport, importPartName } from "./analysis";
import type { ImportQueueServices } from "./queue";

export interface ImportJobServices {
  uploadFile: ImportQueueServices["uploadFile"];
  uploadPart: ImportQueueServices["uploadPart"];
  checkJob: ImportQueueServices["checkJob"];
  isJobEnded: ImportQueueServices["isJobEnded"];
  registerPlayback: ImportQueueServices["registerPlayback"];
}

const JOBS_MISSING = "The upload is not ready yet.";

const notYet: ImportJobServices = {
  uploadFile: () => Promise.reject(JOBS_MISSING),
  uploadPart: () => Promise.reject(JOBS_MISSING),
  checkJob: () => Promise.resolve({ state: "waiting" }),
  isJobEnded: () => false,
  registerPlayback: () => {},
};

export function createImportServices(jobs: ImportJobServices = notYet): ImportQueueServices {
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
