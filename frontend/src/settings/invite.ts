// Invitations: the account's invite code and how many of its invitations were rewarded, read from
// the backend, and the link that shares the code.
import { backendClient } from "../backend/client";
import { isDesktopApp } from "../bridge/client";
import { inviteBaseUrl } from "../config/settings";

/** Rewarded invitations shown at most; from this many on the link is no longer offered. */
export const INVITE_REWARD_LIMIT = 10;

export interface ReferralStatus {
  referral_code: string;
  rewarded_count: number;
}

/** What the browser preview shows instead of asking the backend. */
export const PREVIEW_REFERRAL: ReferralStatus = { referral_code: "PREVIEW", rewarded_count: 2 };

export class ReferralError extends Error {
  constructor(readonly code: "no_code" | "backend", message: string) {
    super(message);
  }
}

/** The backend's answer (an object, or a list whose first element counts) as a status. */
export function parseReferralStatus(answer: unknown): ReferralStatus {
  const first: unknown = Array.isArray(answer) ? answer[0] : answer;
  const record = typeof first === "object" && first !== null ? (first as Record<string, unknown>) : {};
  const code = record.referral_code;
  // the code is shown and put into a link: only a non-empty text will do
  if (typeof code !== "string" || code.trim() === "") throw new ReferralError("no_code", "The referral status has no code.");
  const count = record.rewarded_count;
  return { referral_code: code, rewarded_count: typeof count === "number" && Number.isFinite(count) ? count : 0 };
}

/** The invitation link: the code as stored, encoded as one path component. */
export function inviteAddress(code: string, base: string = inviteBaseUrl()): string {
  return `${base}/invite/${encodeURIComponent(code)}`;
}

export function shownRewardCount(status: ReferralStatus): number {
  return Math.min(INVITE_REWARD_LIMIT, status.rewarded_count);
}

export function allRewardsEarned(status: ReferralStatus): boolean {
  return status.rewarded_count >= INVITE_REWARD_LIMIT;
}

export async function loadReferralStatus(): Promise<ReferralStatus> {
  if (!isDesktopApp()) return { ...PREVIEW_REFERRAL };
  const { data, error } = await backendClient().rpc("get_referral_status");
  if (error) throw new ReferralError("backend", error.message);
  return parseReferralStatus(data);
}
