// The public board of product requests: reading it, toggling the user's vote, publishing a request,
// and the rules of one entry. Everything lives on the backend; nothing is stored here.
import { backendClient, currentSession, type BackendClient } from "../backend/client";
import { currentTexts, type UiTextTable } from "../i18n/locale";
import { runtimePlatform } from "../platform/runtimePlatform";

export type FeedbackSort = "top" | "new";
export const FEEDBACK_KINDS = ["feature", "bug", "other"] as const;
export type FeedbackKind = (typeof FEEDBACK_KINDS)[number];
export const FEEDBACK_STATUSES = ["new", "planned", "in_progress", "shipped", "closed"] as const;
export type FeedbackStatus = (typeof FEEDBACK_STATUSES)[number];

export const BOARD_LIMIT = 50;
export const TITLE_MIN = 5;
export const TITLE_MAX = 120;
export const MESSAGE_MIN = 10;
export const MESSAGE_MAX = 5000;

export interface FeedbackItem {
  id: string;
  title: string;
  message: string;
  /** As the server sent it; the board labels anything but "feature" and "bug" "Idea". */
  kind: string;
  status: FeedbackStatus;
  createdAt: string;
  voteCount: number;
  hasVoted: boolean;
}

const text = (value: unknown): string => (value === null || value === undefined ? "" : String(value));

/** A status the board knows; the server's text becomes part of a class name, so others read "new". */
export function knownStatus(value: unknown): FeedbackStatus {
  return (FEEDBACK_STATUSES as readonly unknown[]).includes(value) ? (value as FeedbackStatus) : "new";
}

export function toFeedbackItem(row: Record<string, unknown>): FeedbackItem {
  const count = Number(row.vote_count);
  return {
    id: text(row.id),
    // empty stays empty: the board shows the current language's "Untitled request" (itemTitle)
    title: text(row.title),
    message: text(row.message),
    kind: text(row.kind),
    status: knownStatus(row.status),
    createdAt: text(row.created_at),
    voteCount: Number.isFinite(count) && count > 0 ? Math.floor(count) : 0,
    hasVoted: row.has_voted === true,
  };
}

/** The entry's title as the board shows it, also in its vote button's name. */
export function itemTitle(item: Pick<FeedbackItem, "title">, t: UiTextTable): string {
  return item.title || t.feedback.untitled;
}

export function statusLabel(status: FeedbackStatus, t: UiTextTable): string {
  const f = t.feedback;
  return { new: f.statusNew, planned: f.statusPlanned, in_progress: f.statusInProgress, shipped: f.statusShipped, closed: f.statusClosed }[status];
}

/** The board's label of a kind: the form's "Other" and any unknown kind read "Idea". */
export function kindLabel(kind: string, t: UiTextTable): string {
  if (kind === "feature") return t.feedback.kindFeature;
  if (kind === "bug") return t.feedback.kindBug;
  return t.feedback.kindIdea;
}

export async function loadFeedbackBoard(sort: FeedbackSort, client: BackendClient = backendClient()): Promise<FeedbackItem[]> {
  const { data, error } = await client.rpc("get_public_product_feedback", { p_sort: sort, p_status: null, p_limit: BOARD_LIMIT, p_offset: 0 });
  if (error) throw error;
  const rows = Array.isArray(data) ? (data as Record<string, unknown>[]) : [];
  return rows.slice(0, BOARD_LIMIT).filter((row) => row && typeof row === "object").map(toFeedbackItem);
}

export async function toggleFeedbackVote(id: string, client: BackendClient = backendClient()): Promise<void> {
  const { error } = await client.rpc("toggle_product_feedback_vote", { p_feedback_id: id });
  if (error) throw error;
}

export function validateFeedbackTitle(value: string, t: UiTextTable = currentTexts): string {
  const trimmed = value.trim();
  if (trimmed.length < TITLE_MIN) throw new Error(t.errors.feedbackTitleShort);
  if (trimmed.length > TITLE_MAX) throw new Error(t.errors.feedbackTitleLong);
  return trimmed;
}

export function validateFeedbackMessage(value: string, t: UiTextTable = currentTexts): string {
  const trimmed = value.trim();
  if (trimmed.length < MESSAGE_MIN) throw new Error(t.errors.feedbackMessageShort);
  if (trimmed.length > MESSAGE_MAX) throw new Error(t.errors.feedbackMessageLong);
  return trimmed;
}

/** Whether the form may be sent: the button's rule, the validators' lower bounds. */
export function canPublish(title: string, message: string): boolean {
  return title.trim().length >= TITLE_MIN && message.trim().length >= MESSAGE_MIN;
}

export async function publishFeedback(kind: FeedbackKind, title: string, message: string, version: string, client: BackendClient = backendClient()): Promise<void> {
  const session = await currentSession(client);
  if (!session) throw new Error(currentTexts.errors.feedbackSignIn);
  const row = {
    user_id: session.user.id,
    kind,
    title: validateFeedbackTitle(title),
    message: validateFeedbackMessage(message),
    is_public: true,
    platform: await runtimePlatform(),
    app_version: version,
  };
  const { error } = await client.from("product_feedback").insert(row);
  if (error) throw error;
}

/** The item as a click on its vote button changes it at once. */
export function flipVote(item: FeedbackItem): FeedbackItem {
  return { ...item, hasVoted: !item.hasVoted, voteCount: Math.max(0, item.voteCount + (item.hasVoted ? -1 : 1)) };
}

/** A field's counter: the length, " / " and the limit in the UI language's digit grouping. */
export function characterCounter(length: number, limit: number, number: (value: number) => string): string {
  return `${number(length)} / ${number(limit)}`;
}
