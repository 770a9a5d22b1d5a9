// Names for a transcript's speakers from a calendar event's people: clean display names, the
// signed-in account as a person, names read from e-mail addresses, and the 1:1 suggestion that
// puts the account holder on the microphone and the other person on the computer audio.
import type { AttendeeSuggestion } from "./events";
import type { SpeakerSourceHint } from "./sourceHints";

export interface AccountIdentity {
  email: string;
  displayName?: string;
}

export interface AttendeeName {
  id: string;
  name: string;
  email?: string;
  source: "calendar" | "account" | "email" | "unavailable";
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

/** A person's name: no at sign, no control characters, whitespace runs as one space; blank gives none. */
export function cleanPersonName(value: unknown): string | undefined {
  if (typeof value !== "string" || value.includes("@") || CONTROL.test(value)) return undefined;
  const name = value.trim().replace(/\s+/g, " ");
  return name === "" ? undefined : name;
}

interface AccountUser {
  email?: string | null;
  user_metadata?: Record<string, unknown> | null;
}

/** The signed-in user as a person of a meeting; none without an e-mail address. */
export function accountIdentity(user: AccountUser | null | undefined): AccountIdentity | undefined {
  if (!user || typeof user.email !== "string" || user.email === "") return undefined;
  const meta = user.user_metadata ?? {};
  const displayName = cleanPersonName(meta.full_name) ?? cleanPersonName(meta.name);
  return { email: user.email, ...(displayName !== undefined ? { displayName } : {}) };
}

// Local parts that name a role or a mailbox rather than a person.
const NOT_A_NAME = new Set([
  "admin", "administrator", "booking", "calendar", "contact", "events", "faktura", "hello", "help", "info", "invoice",
  "invoices", "kontakt", "kundeservice", "mail", "meeting", "meetings", "no", "noreply", "notifications", "office",
  "post", "reception", "reply", "room", "sales", "support", "team", "teams",
]);

const ADDRESS = /^([^\s@]+)@([^\s@]*\.[^\s@]*)$/;
const NAME_PIECE = /^\p{L}{1,35}$/u;

function capitalised(piece: string): string {
  const [first = "", ...rest] = Array.from(piece);
  return first.toUpperCase() + rest.join("").toLowerCase();
}

/** "tova.lind+cal@example.com" → "Tova Lind"; role mailboxes, digits and odd shapes give none. */
export function nameFromEmail(email: unknown): string | undefined {
  if (typeof email !== "string") return undefined;
  const address = ADDRESS.exec(email.trim());
  if (!address) return undefined;
  const local = address[1].split("+")[0];
  const pieces = local.split(/[._-]/);
  if (pieces.length > 4) return undefined;
  if (!pieces.some((piece) => Array.from(piece).length >= 2)) return undefined;
  if (!pieces.every((piece) => NAME_PIECE.test(piece) && !NOT_A_NAME.has(piece.toLowerCase()))) return undefined;
  return pieces.map(capitalised).join(" ");
}

function lowerEmail(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const email = value.trim().toLowerCase();
  return email === "" ? undefined : email;
}

/** One pickable person per suggestion, with where its name came from. */
export function attendeeNames(suggestions: readonly AttendeeSuggestion[], account: AccountIdentity | undefined): AttendeeName[] {
  const accountEmail = lowerEmail(account?.email);
  return suggestions.map((suggestion, index) => {
    const email = lowerEmail(suggestion.email);
    const id = email ?? `calendar-name:${index}`;
    const withEmail = email !== undefined ? { email } : {};
    const fromCalendar = cleanPersonName(suggestion.displayName);
    if (fromCalendar !== undefined) return { id, name: fromCalendar, ...withEmail, source: "calendar" };
    if (email !== undefined && email === accountEmail && account?.displayName) {
      return { id, name: account.displayName, ...withEmail, source: "account" };
    }
    const fromAddress = nameFromEmail(email);
    if (fromAddress !== undefined) return { id, name: fromAddress, ...withEmail, source: "email" };
    return { id, name: "", ...withEmail, source: "unavailable" };
  });
}

export interface OneToOneInput {
  /** Distinct speaker ids in order of first appearance. */
  speakers: readonly string[];
  attendees: readonly AttendeeName[];
  sourceHints: Readonly<Record<string, SpeakerSourceHint>>;
  account: AccountIdentity | undefined;
  /** Names already given, by speaker id. */
  currentNames: Readonly<Record<string, string>>;
  sharedMicrophone?: boolean;
}

function likely(hint: SpeakerSourceHint | undefined, source: SpeakerSourceHint["source"]): boolean {
  return hint?.confidence === "likely" && hint.source === source;
}

/**
 * For a two-person call with the user on the microphone and the other person on the computer
 * audio: the two names by speaker. Empty unless every condition holds; named speakers keep theirs.
 */
export function suggestOneToOneNames(input: OneToOneInput): Record<string, string> {
  if (input.sharedMicrophone === true) return {};
  const speakers = [...new Set(input.speakers)];
  if (speakers.length !== 2 || input.attendees.length !== 2) return {};
  const [a, b] = input.attendees;
  const nameA = a.name.trim();
  const nameB = b.name.trim();
  if (nameA === "" || nameB === "" || nameA.toLowerCase() === nameB.toLowerCase()) return {};
  const accountEmail = lowerEmail(input.account?.email);
  if (accountEmail === undefined) return {};
  const mine = input.attendees.filter((attendee) => attendee.email === accountEmail);
  if (mine.length !== 1) return {};
  const user = mine[0];
  const other = user === a ? b : a;
  const onMicrophone = speakers.filter((speaker) => likely(input.sourceHints[speaker], "microphone"));
  const onComputer = speakers.filter((speaker) => likely(input.sourceHints[speaker], "system_audio"));
  if (onMicrophone.length !== 1 || onComputer.length !== 1) return {};
  const out: Record<string, string> = {};
  const offer = (speaker: string, name: string) => {
    if ((input.currentNames[speaker] ?? "").trim() === "") out[speaker] = name.trim();
  };
  offer(onMicrophone[0], user.name);
  offer(onComputer[0], other.name);
  return out;
}
