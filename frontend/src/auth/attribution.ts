// The one-time signup attribution row of an account created in the last hour on this computer.
import type { Session } from "@supabase/supabase-js";
import type { BackendClient } from "../backend/client";
import { runtimePlatform } from "../platform/runtimePlatform";

export const SIGNUP_ATTRIBUTION_KEY_PREFIX = "parlune_signup_attribution_v1:";
export const ATTRIBUTION_WINDOW_MS = 3_600_000;
export const ATTRIBUTION_CLOCK_SKEW_MS = 60_000;

export interface SignupAttribution {
  /** The program's platform (its capabilities' answer). */
  platform: string;
  app_version: string | null;
  signup_method: "apple" | "google" | "email" | "unknown";
  device_locale: string | null;
  region: string | null;
}

/** The region of a language tag, upper-cased; null when it has none. */
export function signupRegion(tag: string): string | null {
  if (!tag) return null;
  try {
    const region = new Intl.Locale(tag).region;
    if (region) return region.toUpperCase().slice(0, 8);
  } catch {
    // not a tag the platform accepts: read the parts by hand
  }
  for (const part of tag.split(/[-_]/).slice(1)) {
    if (/^[A-Za-z]{2}$/.test(part) || /^[0-9]{3}$/.test(part)) return part.toUpperCase();
  }
  return null;
}

/** Whether an account created at `createdAt` is attributed at `now`. */
export function withinAttributionWindow(createdAt: unknown, now: number): boolean {
  if (typeof createdAt !== "string") return false;
  const created = Date.parse(createdAt);
  if (Number.isNaN(created)) return false;
  const age = now - created;
  return age >= -ATTRIBUTION_CLOCK_SKEW_MS && age < ATTRIBUTION_WINDOW_MS;
}

export function signupMethod(provider: unknown): SignupAttribution["signup_method"] {
  return provider === "apple" || provider === "google" || provider === "email" ? provider : "unknown";
}

export interface AttributionEnvironment {
  isDesktop(): boolean;
  storage(): Storage | undefined;
  now(): number;
  appVersion(): Promise<string>;
  locale(): string;
}

const handled = new Set<string>();

export function forgetAttributedUsersForTests(): void {
  handled.clear();
}

function settled(storage: Storage | undefined, key: string): boolean {
  try {
    return storage?.getItem(key) === "1";
  } catch {
    return false;
  }
}

function markSettled(storage: Storage | undefined, key: string): void {
  try {
    storage?.setItem(key, "1");
  } catch {
    // ignored: the next launch within the hour tries again
  }
}

/** Fire and forget: never rejects. */
export async function recordSignupAttribution(client: BackendClient, session: Session, env: AttributionEnvironment): Promise<void> {
  try {
    if (!env.isDesktop()) return;
    const userId = session.user.id;
    const key = SIGNUP_ATTRIBUTION_KEY_PREFIX + userId;
    const storage = env.storage();
    if (handled.has(userId) || settled(storage, key)) return;
    handled.add(userId);
    if (!withinAttributionWindow(session.user.created_at, env.now())) {
      markSettled(storage, key);
      return;
    }
    let version: string | null = null;
    try {
      const answer = await env.appVersion();
      version = typeof answer === "string" ? answer.slice(0, 40) : null;
    } catch {
      version = null;
    }
    const locale = env.locale().slice(0, 35);
    const row: SignupAttribution = {
      platform: await runtimePlatform(),
      app_version: version,
      signup_method: signupMethod(session.user.app_metadata?.provider),
      device_locale: locale === "" ? null : locale,
      region: signupRegion(env.locale()),
    };
    const { error } = await client.from("signup_attribution").upsert(row, { onConflict: "user_id", ignoreDuplicates: true });
    if (!error) markSettled(storage, key);
  } catch {
    // never reported
  }
}
