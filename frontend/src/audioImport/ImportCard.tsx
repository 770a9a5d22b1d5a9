// The import card of the capture view: choose or drop audio files, see each one checked, send them
// in order and follow them until their transcripts are ready. The queue lives as long as the card.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import type { LocaleBundle } from "../i18n/locale";
import { resolveUiMessage } from "../errors/translate";
import { isDesktopApp } from "../platform/bridge";
import { formatDuration } from "../format/duration";
import { CheckIcon, CloseIcon, FileAudioIcon, LoaderIcon, UploadIcon } from "../shared/icons";
import { IMPORT_LIMIT_MEGABYTES, IMPORT_LIMIT_MINUTES, IMPORT_PICKER_ACCEPT, type ImportFile, type ImportMessage } from "./analysis";
import { ImportQueue, queueCounts, type ImportQueueEntry, type ImportQueueServices, type ImportQueueSnapshot } from "./queue";
import { createImportServices } from "./services";

export interface ImportCardProps {
  /** Called whenever a transcript becomes ready (the library refreshes). */
  onCompleted?: () => void;
  /** The program, job and playback services; the page's own by default. */
  services?: ImportQueueServices;
}

const SPINNING: ReadonlySet<ImportQueueEntry["status"]> = new Set(["reading", "preparing", "uploading", "queued"]);

function showMessage(message: ImportMessage | null | undefined, bundle: LocaleBundle): string {
  if (message === null || message === undefined) return "";
  return typeof message === "function" ? message(bundle) : resolveUiMessage(message, bundle.t);
}

function limitsText(desktop: boolean, bundle: LocaleBundle): string {
  const texts = bundle.t.audioImport;
  const minutes = bundle.number(IMPORT_LIMIT_MINUTES);
  return desktop ? bundle.f(texts.limitsDesktop, { minutes }) : bundle.f(texts.limitsBrowser, { megabytes: bundle.number(IMPORT_LIMIT_MEGABYTES), minutes });
}

function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes("Files");
}

function summaryText(snapshot: ImportQueueSnapshot, bundle: LocaleBundle): string {
  const texts = bundle.t.audioImport;
  if (snapshot.busy) return texts.checkingOrUploading;
  if (snapshot.entries.length === 0) return texts.chooseOrDrop;
  const counts = queueCounts(snapshot.entries);
  let text = bundle.f(texts.summaryReady, { count: bundle.number(counts.ready) });
  if (counts.retry > 0) text += bundle.f(texts.summaryRetry, { count: bundle.number(counts.retry) });
  return text + bundle.f(texts.summaryRest, { queued: bundle.number(counts.queued), completed: bundle.number(counts.completed) });
}

/** The card's import queue, created once, started on mount and disposed on unmount, and its latest snapshot. */
function useImportQueue(services: ImportQueueServices | undefined, onCompleted: (() => void) | undefined) {
  const completed = useRef(onCompleted);
  completed.current = onCompleted;
  const queue = useMemo(
    () => new ImportQueue(services ?? createImportServices(), () => completed.current?.()),
    // one queue for the life of the card
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  const [snapshot, setSnapshot] = useState(() => queue.snapshot());

  useEffect(() => {
    const stop = queue.subscribe(() => setSnapshot(queue.snapshot()));
    queue.start();
    return () => {
      stop();
      queue.dispose();
    };
  }, [queue]);

  return { queue, snapshot };
}

// A file dropped beside the card must not make the window navigate to it.
function useRefuseStrayFileDrops() {
  useEffect(() => {
    const refuse = (event: DragEvent) => {
      if (carriesFiles(event)) event.preventDefault();
    };
    window.addEventListener("dragover", refuse);
    window.addEventListener("drop", refuse);
    return () => {
      window.removeEventListener("dragover", refuse);
      window.removeEventListener("drop", refuse);
    };
  }, []);
}

/** Drag-over, drag-leave and drop on the card: whether files are being dragged over it, and the handlers. */
function useCardDragAndDrop(queue: ImportQueue, card: { current: HTMLElement | null }, addFiles: (files: FileList | null | undefined) => void) {
  const [dragging, setDragging] = useState(false);
  const onDragOver = (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = queue.isBusy ? "none" : "copy";
    setDragging(!queue.isBusy);
  };
  const onDragLeave = (event: DragEvent) => {
    const next = event.relatedTarget as Node | null;
    if (next && card.current?.contains(next)) return;
    setDragging(false);
  };
  const onDrop = (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    setDragging(false);
    addFiles(event.dataTransfer?.files);
  };
  return { dragging, onDragOver, onDragLeave, onDrop };
}

function zoneStateOf(entries: readonly ImportQueueEntry[]): string {
  return entries.some((e) => e.status === "ready" || e.status === "error")
    ? "ready"
    : entries.length > 0 && entries.every((e) => e.status === "done")
      ? "done"
      : "";
}

function ImportCardCopy(props: { bundle: LocaleBundle; desktop: boolean }) {
  const { bundle } = props;
  const texts = bundle.t.audioImport;
  return (
    <div class="capture-copy">
      <span class="feature-chip">{texts.chip}</span>
      <h2>
        {texts.titleLine1}
        <br />
        {texts.titleLine2}
      </h2>
      <p>{texts.body}</p>
      <p class="import-formats">{texts.formats}</p>
      <p class="import-limits">{limitsText(props.desktop, bundle)}</p>
      <p class="import-privacy">{texts.audioRemoved}</p>
    </div>
  );
}

function ImportActions(props: { queue: ImportQueue; snapshot: ImportQueueSnapshot; bundle: LocaleBundle; onBrowse: () => void }) {
  const { queue, bundle } = props;
  const { entries, busy } = props.snapshot;
  const texts = bundle.t.audioImport;
  const counts = queueCounts(entries);
  const sendable = counts.ready + counts.retry;
  const uploadLabel = (counts.retry > 0 ? texts.uploadRetry : texts.upload) + (sendable > 1 ? ` (${bundle.number(sendable)})` : "");
  return (
    <div class="import-actions">
      <button type="button" class="secondary" disabled={busy} onClick={props.onBrowse}>
        {entries.length > 0 ? texts.addFiles : texts.browse}
      </button>
      {sendable > 0 && (
        <button type="button" class="primary" disabled={busy} onClick={() => void queue.upload()}>
          {uploadLabel}
        </button>
      )}
      {counts.completed > 0 && (
        <button type="button" class="secondary" disabled={busy} onClick={() => queue.clearCompleted()}>
          {texts.clearCompleted}
        </button>
      )}
    </div>
  );
}

export function ImportCard(props: ImportCardProps) {
  const bundle = useLocale();
  const texts = bundle.t.audioImport;
  const { queue, snapshot } = useImportQueue(props.services, props.onCompleted);
  const input = useRef<HTMLInputElement>(null);
  const card = useRef<HTMLElement>(null);
  useRefuseStrayFileDrops();

  const { entries, busy } = snapshot;
  const desktop = isDesktopApp();

  const addFiles = (files: FileList | null | undefined) => {
    const list = Array.from(files ?? []) as ImportFile[];
    void queue.addFiles(list);
  };
  const { dragging, onDragOver, onDragLeave, onDrop } = useCardDragAndDrop(queue, card, addFiles);

  const summary = summaryText(snapshot, bundle);
  const headline = dragging
    ? texts.dropToAdd
    : entries.length > 0
      ? bundle.p(texts.fileCount, entries.length)
      : summary;
  const status = snapshot.statusMessage ? showMessage(snapshot.statusMessage, bundle) : entries.length > 0 ? summary : texts.selectHint;
  const zoneState = zoneStateOf(entries);

  return (
    <section
      ref={card}
      class="capture-card import-card"
      onDragEnter={onDragOver}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      <ImportCardCopy bundle={bundle} desktop={desktop} />
      <div class={["import-dropzone", zoneState, dragging ? "drag-active" : ""].filter(Boolean).join(" ")}>
        <input
          ref={input}
          type="file"
          multiple
          hidden
          accept={IMPORT_PICKER_ACCEPT}
          onChange={(event) => {
            addFiles(event.currentTarget.files);
            event.currentTarget.value = "";
          }}
        />
        <div class="import-zone-body">
          <span class={busy ? "import-zone-icon spinning" : "import-zone-icon"}>
            {busy ? <LoaderIcon size={26} /> : <UploadIcon size={26} />}
          </span>
          <strong class="import-headline">{headline}</strong>
          <p class="import-status" role="status">
            {status}
          </p>
          {entries.length > 0 && (
            <ul class="import-file-list" aria-label={texts.queueLabel}>
              {entries.map((entry) => (
                <ImportRow key={entry.id} entry={entry} busy={busy} bundle={bundle} onRemove={() => queue.remove(entry.id)} />
              ))}
            </ul>
          )}
          <ImportActions queue={queue} snapshot={snapshot} bundle={bundle} onBrowse={() => input.current?.click()} />
        </div>
      </div>
    </section>
  );
}

function ImportRow(props: { entry: ImportQueueEntry; busy: boolean; bundle: LocaleBundle; onRemove: () => void }) {
  const { entry, bundle } = props;
  const megabytes = bundle.number(entry.file.size / 1_048_576, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  const details = entry.duration > 0 ? `${megabytes} MB · ${formatDuration(entry.duration)}` : `${megabytes} MB`;
  const icon =
    entry.status === "done" ? (
      <CheckIcon size={16} />
    ) : SPINNING.has(entry.status) ? (
      <LoaderIcon size={16} class="spin" />
    ) : (
      <FileAudioIcon size={16} />
    );
  return (
    <li class={`import-file-row ${entry.status}`} data-status={entry.status}>
      <span class={`import-row-icon ${entry.status}`}>{icon}</span>
      <div class="import-row-text">
        <span class="import-file-name" title={entry.file.name}>
          {entry.file.name}
        </span>
        <span class="import-file-meta">{details}</span>
        <span class={`import-file-message ${entry.status}`}>{showMessage(entry.message, bundle)}</span>
      </div>
      <button
        type="button"
        class="import-remove"
        aria-label={bundle.f(bundle.t.audioImport.remove, { name: entry.file.name })}
        title={bundle.f(bundle.t.audioImport.remove, { name: entry.file.name })}
        disabled={props.busy || entry.status === "queued"}
        onClick={props.onRemove}
      >
        <CloseIcon size={14} />
      </button>
    </li>
  );
}
