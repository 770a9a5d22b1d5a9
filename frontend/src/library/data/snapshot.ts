// The library snapshot the main window holds: loaded for the signed-in user, with its loading flag
// and error. Answers are matched to the load that asked: one of an older load, or of a load for a
// user who has since signed out or been replaced, changes nothing, and a change of user drops the
// snapshot at once.
import { invalidateRecoveredDictations, loadLibrarySnapshot, refreshLibraryFirstPage, type FirstPage } from "./queries";
import { isTranscriptWorking, type LibrarySnapshot } from "./rows";
import { errorText } from "../../errors/errorText";

export interface SnapshotState {
  snapshot: LibrarySnapshot | null;
  loading: boolean;
  error: string;
}

export interface SnapshotLoaders {
  loadSnapshot(userId: string): Promise<LibrarySnapshot>;
  refreshFirstPage(userId: string): Promise<FirstPage>;
}

const defaultLoaders: SnapshotLoaders = {
  loadSnapshot: (userId) => loadLibrarySnapshot({ userId }),
  refreshFirstPage: (userId) => refreshLibraryFirstPage({ userId }),
};

export class LibrarySnapshotKeeper {
  private state: SnapshotState = { snapshot: null, loading: false, error: "" };
  private user: string | null = null;
  private loadCount = 0;
  private pageCount = 0;
  private listeners = new Set<(state: SnapshotState) => void>();

  constructor(private loaders: SnapshotLoaders = defaultLoaders) {}

  get current(): SnapshotState {
    return this.state;
  }

  subscribe(listener: (state: SnapshotState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<SnapshotState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener(this.state);
  }

  /** The signed-in user (null: nobody); another user's snapshot is dropped at once. */
  setUser(userId: string | null): void {
    if (userId === this.user) return;
    this.user = userId;
    this.loadCount += 1;
    this.pageCount += 1;
    this.set({ snapshot: null, loading: false, error: "" });
  }

  /** Loads the whole snapshot; a failure keeps the previous one and shows its text. */
  async reload(): Promise<void> {
    const user = this.user;
    if (!user) return;
    const load = ++this.loadCount;
    this.pageCount += 1;
    const current = () => load === this.loadCount && user === this.user;
    this.set({ loading: true, error: "" });
    try {
      const snapshot = await this.loaders.loadSnapshot(user);
      if (current()) this.set({ snapshot, loading: false });
    } catch (error) {
      if (current()) this.set({ error: errorText(error, String(error)), loading: false });
    }
  }

  /** The library's refresh action: the recovered dictations are asked again too. */
  async refresh(): Promise<void> {
    invalidateRecoveredDictations();
    await this.reload();
  }

  /** A first-page row is still being transcribed or given its Smart Notes. */
  get hasWorkingRow(): boolean {
    return this.state.snapshot?.library.some(isTranscriptWorking) ?? false;
  }

  /** Replaces the first page and its count in the snapshot; a failure shows its text, a success clears it. */
  async refreshFirstPage(): Promise<void> {
    const user = this.user;
    if (!user || !this.state.snapshot) return;
    const load = ++this.pageCount;
    const current = () => load === this.pageCount && user === this.user && this.state.snapshot !== null;
    try {
      const page = await this.loaders.refreshFirstPage(user);
      // fresh rows arrived: an earlier failure no longer describes what is shown
      if (current()) this.set({ snapshot: { ...this.state.snapshot!, library: page.library, libraryTotal: page.libraryTotal }, error: "" });
    } catch (error) {
      if (current()) this.set({ error: errorText(error, String(error)) });
    }
  }
}

/** The main window's one snapshot. */
export const librarySnapshot = new LibrarySnapshotKeeper();

export const FIRST_PAGE_REFRESH_MS = 30_000;

export interface RefreshEnvironment {
  document: Pick<Document, "visibilityState" | "addEventListener" | "removeEventListener">;
  setInterval(handler: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const browserEnvironment = (): RefreshEnvironment => ({
  document,
  setInterval: (handler, ms) => window.setInterval(handler, ms),
  clearInterval: (handle) => window.clearInterval(handle as number),
});

/**
 * While a first-page row is working: the first page every 30 s while the page is visible, and at
 * once when it becomes visible. Returns the stop; call it again when the snapshot changes.
 */
export function watchWorkingRows(keeper: LibrarySnapshotKeeper, env: RefreshEnvironment = browserEnvironment()): () => void {
  if (!keeper.hasWorkingRow) return () => {};
  const visible = () => env.document.visibilityState === "visible";
  const tick = () => {
    if (visible()) void keeper.refreshFirstPage();
  };
  const timer = env.setInterval(tick, FIRST_PAGE_REFRESH_MS);
  env.document.addEventListener("visibilitychange", tick);
  return () => {
    env.clearInterval(timer);
    env.document.removeEventListener("visibilitychange", tick);
  };
}
