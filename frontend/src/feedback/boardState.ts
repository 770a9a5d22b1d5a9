// The board's list, sort, loading flag, error and votes in flight, apart from the view. Loads carry a
// number and only the newest one's answer is applied, so a slow "top" answer never replaces the
// "new" list chosen after it. A vote changes its item at once; a failed vote puts the item back as
// it was before the reload runs, so a reload that fails too never leaves the optimistic count.
import { errorText } from "../errors/errorText";
import type { UiMessage } from "../errors/translate";
import { flipVote, type FeedbackItem, type FeedbackSort } from "./board";

export interface BoardState {
  items: readonly FeedbackItem[];
  sort: FeedbackSort;
  loading: boolean;
  error: UiMessage;
  /** Items whose vote is being sent; their buttons stay disabled. */
  voting: ReadonlySet<string>;
}

export interface BoardServices {
  load(sort: FeedbackSort): Promise<FeedbackItem[]>;
  toggle(id: string): Promise<void>;
}

export const INITIAL_BOARD: BoardState = { items: [], sort: "top", loading: true, error: null, voting: new Set() };

const failureText = (error: unknown): string => errorText(error, String(error));

export class BoardModel {
  private state: BoardState = INITIAL_BOARD;
  private loadNumber = 0;
  /** Votes in flight: the `hasVoted` each should end with, kept on items of answers read meanwhile. */
  private pending = new Map<string, boolean>();
  private closed = false;

  constructor(
    private services: BoardServices,
    private onChange: (state: BoardState) => void,
  ) {}

  get current(): BoardState {
    return this.state;
  }

  /** Stops every change: answers arriving after the view left are dropped. */
  close(): void {
    this.closed = true;
  }

  private set(next: Partial<BoardState>): void {
    if (this.closed) return;
    this.state = { ...this.state, ...next };
    this.onChange(this.state);
  }

  /** Reads the board for the current sort; `keepError` leaves a vote's failure on show. */
  async load(keepError = false): Promise<void> {
    const mine = ++this.loadNumber;
    this.set(keepError ? { loading: true } : { loading: true, error: null });
    try {
      const items = await this.services.load(this.state.sort);
      if (mine !== this.loadNumber) return;
      this.set({ items: items.map((item) => this.withPendingVote(item)), loading: false });
    } catch (error) {
      if (mine !== this.loadNumber) return;
      // a failed load keeps the items shown before it
      this.set(keepError && this.state.error ? { loading: false } : { error: failureText(error), loading: false });
    }
  }

  setSort(sort: FeedbackSort): Promise<void> {
    if (sort === this.state.sort) return Promise.resolve();
    this.set({ sort });
    return this.load();
  }

  async vote(id: string): Promise<void> {
    const before = this.state.items.find((item) => item.id === id);
    if (!before || this.state.voting.has(id)) return;
    const changed = flipVote(before);
    this.pending.set(id, changed.hasVoted);
    this.set({
      voting: new Set([...this.state.voting, id]),
      error: null,
      items: this.state.items.map((item) => (item.id === id ? changed : item)),
    });
    let failed = false;
    try {
      await this.services.toggle(id);
    } catch (error) {
      failed = true;
      this.pending.delete(id);
      this.set({
        error: failureText(error),
        items: this.state.items.map((item) => (item.id === id ? { ...item, hasVoted: before.hasVoted, voteCount: before.voteCount } : item)),
      });
    }
    this.pending.delete(id);
    await this.load(failed);
    const voting = new Set(this.state.voting);
    voting.delete(id);
    this.set({ voting });
  }

  /** An item read while its vote is still on its way shows the vote already. */
  private withPendingVote(item: FeedbackItem): FeedbackItem {
    const wanted = this.pending.get(item.id);
    return wanted === undefined || wanted === item.hasVoted ? item : flipVote(item);
  }
}
