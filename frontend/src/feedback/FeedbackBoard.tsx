// The feedback view: the public board of requests with votes and sorting, and the form that
// publishes a request. Titles and messages come from other users and are shown as text only.
import "./FeedbackBoard.css";
import { useEffect, useMemo, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { resolveUiMessage, type UiMessage } from "../errors/translate";
import { errorText } from "../errors/errorText";
import { ArrowUpIcon, LoaderIcon } from "../shared/icons";
import {
  FEEDBACK_KINDS,
  MESSAGE_MAX,
  TITLE_MAX,
  canPublish,
  characterCounter,
  itemTitle,
  kindLabel,
  loadFeedbackBoard,
  publishFeedback,
  statusLabel,
  toggleFeedbackVote,
  type FeedbackItem,
  type FeedbackKind,
  type FeedbackSort,
} from "./board";
import { BoardModel, INITIAL_BOARD, type BoardState } from "./boardState";

export interface FeedbackBoardProps {
  /** The installed version as the shell holds it. */
  appVersion: string;
}

function useBoard(): [BoardState, BoardModel] {
  const [state, setState] = useState<BoardState>(INITIAL_BOARD);
  const model = useMemo(() => new BoardModel({ load: (sort) => loadFeedbackBoard(sort), toggle: (id) => toggleFeedbackVote(id) }, setState), []);
  useEffect(() => {
    void model.load();
    return () => model.close();
  }, [model]);
  return [state, model];
}

function Hero() {
  const { t } = useLocale();
  return (
    <header class="feedback-hero">
      <div>
        <span class="kicker">{t.feedback.kicker}</span>
        <h2>{t.feedback.title}</h2>
        <p>{t.feedback.body}</p>
      </div>
      <aside class="feedback-promise">
        <strong>{t.feedback.promiseTitle}</strong>
        <p>{t.feedback.promiseBody}</p>
      </aside>
    </header>
  );
}

function Item({ item, voting, onVote }: { item: FeedbackItem; voting: boolean; onVote(): void }) {
  const { t, f, date } = useLocale();
  const created = item.createdAt && !Number.isNaN(Date.parse(item.createdAt)) ? date(item.createdAt, { month: "short", day: "numeric", year: "numeric" }) : "";
  return (
    <li class="feedback-item" data-feedback-id={item.id}>
      <button
        type="button"
        class={`feedback-vote${item.hasVoted ? " voted" : ""}`}
        aria-label={f(item.hasVoted ? t.feedback.removeVote : t.feedback.vote, { title: itemTitle(item, t) })}
        aria-pressed={item.hasVoted}
        disabled={voting}
        onClick={onVote}
      >
        <ArrowUpIcon size={16} fill={item.hasVoted ? "currentColor" : "none"} />
        <span class="feedback-vote-count">{item.voteCount}</span>
      </button>
      <div class="feedback-item-body">
        <div class="feedback-meta">
          <span class={`feedback-status ${item.status}`}>{statusLabel(item.status, t)}</span>
          <span class="feedback-kind">{kindLabel(item.kind, t)}</span>
          {created ? <time dateTime={item.createdAt}>{created}</time> : null}
        </div>
        <h4 class="feedback-title">{itemTitle(item, t)}</h4>
        {item.message ? <p class="feedback-message">{item.message}</p> : null}
      </div>
    </li>
  );
}

function Board({ state, model }: { state: BoardState; model: BoardModel }) {
  const { t, p } = useLocale();
  const error = resolveUiMessage(state.error, t);
  const sorts: [FeedbackSort, string][] = [
    ["top", t.feedback.sortTop],
    ["new", t.feedback.sortNew],
  ];
  return (
    <section class="feedback-list surface-panel" aria-labelledby="feedback-board-title">
      <header class="feedback-list-header">
        <div>
          <h3 id="feedback-board-title">{t.feedback.boardTitle}</h3>
          <p>{state.items.length > 0 ? p(t.feedback.ideasOnBoard, state.items.length) : t.feedback.roadmap}</p>
        </div>
        <div class="feedback-sort" role="group" aria-label={t.feedback.sortLabel}>
          {sorts.map(([sort, label]) => (
            <button key={sort} type="button" aria-pressed={state.sort === sort} class={state.sort === sort ? "active" : undefined} onClick={() => void model.setSort(sort)}>
              {label}
            </button>
          ))}
        </div>
      </header>
      {error ? (
        <p class="error-message" role="alert">
          {error}
        </p>
      ) : null}
      {state.loading && state.items.length === 0 ? (
        <p class="feedback-loading">
          <LoaderIcon class="spin" /> {t.feedback.loading}
        </p>
      ) : null}
      {!state.loading && state.items.length === 0 && !error ? (
        <div class="empty-state">
          <strong>{t.feedback.emptyTitle}</strong>
          <p>{t.feedback.emptyBody}</p>
        </div>
      ) : null}
      <ol class="feedback-items">
        {state.items.map((item) => (
          <Item key={item.id} item={item} voting={state.voting.has(item.id)} onVote={() => void model.vote(item.id)} />
        ))}
      </ol>
    </section>
  );
}

interface FormMessage {
  text: UiMessage;
  success: boolean;
}

function RequestForm({ appVersion, onPublished }: { appVersion: string; onPublished(): void }) {
  const { t, number } = useLocale();
  const [kind, setKind] = useState<FeedbackKind>("feature");
  const [title, setTitle] = useState("");
  const [message, setMessage] = useState("");
  const [publishing, setPublishing] = useState(false);
  const [note, setNote] = useState<FormMessage | null>(null);
  const kinds: Record<FeedbackKind, string> = { feature: t.feedback.kindFeature, bug: t.feedback.kindBug, other: t.feedback.kindOther };

  const publish = async () => {
    if (publishing || !canPublish(title, message)) return;
    setPublishing(true);
    setNote(null);
    try {
      await publishFeedback(kind, title, message, appVersion);
      setTitle("");
      setMessage("");
      setNote({ text: (texts) => texts.feedback.published, success: true });
      onPublished();
    } catch (error) {
      setNote({ text: errorText(error, String(error)), success: false });
    }
    setPublishing(false);
  };
  const shown = note ? resolveUiMessage(note.text, t) : "";

  return (
    <form
      class="feedback-form surface-panel"
      onSubmit={(event) => {
        event.preventDefault();
        void publish();
      }}
    >
      <span class="kicker">{t.feedback.addKicker}</span>
      <h3>{t.feedback.addTitle}</h3>
      <p>{t.feedback.addBody}</p>
      <div class="feedback-kinds" role="group" aria-label={t.feedback.typeLabel}>
        {FEEDBACK_KINDS.map((value) => (
          <button key={value} type="button" aria-pressed={kind === value} class={kind === value ? "active" : undefined} onClick={() => setKind(value)}>
            {kinds[value]}
          </button>
        ))}
      </div>
      <label class="feedback-field">
        <span>{t.feedback.shortTitle}</span>
        <input
          type="text"
          value={title}
          maxLength={TITLE_MAX}
          placeholder={t.feedback.titlePlaceholder}
          onInput={(event) => setTitle((event.currentTarget as HTMLInputElement).value)}
        />
        <small class="feedback-counter">{characterCounter(title.length, TITLE_MAX, number)}</small>
      </label>
      <label class="feedback-field">
        <span>{t.feedback.why}</span>
        <textarea
          value={message}
          rows={6}
          maxLength={MESSAGE_MAX}
          placeholder={t.feedback.whyPlaceholder}
          onInput={(event) => setMessage((event.currentTarget as HTMLTextAreaElement).value)}
        />
        <small class="feedback-counter">{characterCounter(message.length, MESSAGE_MAX, number)}</small>
      </label>
      <p class="feedback-public-note">{t.feedback.publicNote}</p>
      <p class={shown ? (note?.success ? "success-message" : "error-message") : "feedback-form-message"} aria-live="polite">
        {shown}
      </p>
      <footer class="feedback-form-footer">
        <span>
          Parlune {appVersion}
        </span>
        <button type="submit" class="primary-button" disabled={publishing || !canPublish(title, message)}>
          {publishing ? (
            <>
              <LoaderIcon class="spin" /> {t.feedback.publishing}
            </>
          ) : (
            t.feedback.publish
          )}
        </button>
      </footer>
    </form>
  );
}

export function FeedbackBoard({ appVersion }: FeedbackBoardProps) {
  const [state, model] = useBoard();
  return (
    <div class="feedback-page">
      <Hero />
      <div class="feedback-board">
        <Board state={state} model={model} />
        <RequestForm appVersion={appVersion} onPublished={() => void model.load()} />
      </div>
    </div>
  );
}
