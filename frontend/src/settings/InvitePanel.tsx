// The "Invite friends" panel: progress of rewarded invitations, and copying the invitation link or
// the bare code. It loads once when it is created (the page re-creates it per account and showing).
import { useEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { copyText } from "../platform/bridge";
import { CheckIcon, CopyIcon } from "../shared/icons";
import { SettingsGroup, SettingsRow } from "./SettingsBlocks";
import { allRewardsEarned, INVITE_REWARD_LIMIT, inviteAddress, loadReferralStatus, shownRewardCount, type ReferralStatus } from "./invite";

export interface InviteOperations {
  load(): Promise<ReferralStatus>;
  copy(text: string): Promise<void>;
}

const DEFAULT_OPERATIONS: InviteOperations = { load: loadReferralStatus, copy: copyText };

function GiftIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <rect x="3" y="8" width="18" height="4" rx="1" />
      <path d="M12 8v13" />
      <path d="M19 12v7a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2v-7" />
      <path d="M7.5 8a2.5 2.5 0 0 1 0-5C11 3 12 8 12 8s1-5 4.5-5a2.5 2.5 0 0 1 0 5" />
    </svg>
  );
}

export function InvitePanel(props: { operations?: InviteOperations }) {
  const { t, f } = useLocale();
  const ops = props.operations ?? DEFAULT_OPERATIONS;
  const [status, setStatus] = useState<ReferralStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const [copied, setCopied] = useState<"code" | "link" | null>(null);
  const [error, setError] = useState<"load" | "copy" | null>(null);
  const alive = useRef(true);

  const load = async () => {
    setLoading(true);
    setError(null);
    try {
      const next = await ops.load();
      if (alive.current) setStatus(next);
    } catch {
      if (alive.current) setError("load");
    } finally {
      if (alive.current) setLoading(false);
    }
  };

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, []);

  const copy = async (what: "code" | "link") => {
    if (!status) return;
    const text = what === "link" ? inviteAddress(status.referral_code) : status.referral_code.toUpperCase();
    try {
      await ops.copy(text);
      if (!alive.current) return;
      setCopied(what);
      setError(null);
    } catch {
      if (alive.current) setError("copy");
    }
  };

  const done = status ? allRewardsEarned(status) : false;
  const codeNote = copied === "code" ? t.invite.codeCopied : copied === "link" ? t.invite.linkCopied : done ? t.invite.allEarned : undefined;

  return (
    <SettingsGroup class="invite-panel" footer={t.invite.body}>
      <SettingsRow
        label={
          <span class="invite-title">
            <GiftIcon /> {t.invite.title}
          </span>
        }
        description={loading ? t.invite.loading : status ? f(t.invite.progress, { count: shownRewardCount(status) }) : undefined}
        control={
          status && status.rewarded_count < INVITE_REWARD_LIMIT ? (
            <button type="button" class="primary" onClick={() => void copy("link")}>
              {copied === "link" ? (
                <>
                  <CheckIcon size={14} /> {t.common.copied}
                </>
              ) : (
                t.invite.copyLink
              )}
            </button>
          ) : undefined
        }
      />
      {status ? (
        <SettingsRow
          class="invite-code-row"
          label={<code class="invite-code-label">{status.referral_code.toUpperCase()}</code>}
          description={codeNote}
          control={
            <button type="button" class="secondary" onClick={() => void copy("code")}>
              {copied === "code" ? <CheckIcon size={14} /> : <CopyIcon size={14} />} {t.invite.copyCode}
            </button>
          }
        />
      ) : null}
      {error ? (
        <SettingsRow
          label={
            <span role="alert" class="settings-alert">
              {error === "copy" ? t.common.couldNotCopy : t.invite.loadFailed}
            </span>
          }
          control={
            error === "load" ? (
              <button type="button" class="secondary" disabled={loading} onClick={() => void load()}>
                {t.common.tryAgain}
              </button>
            ) : undefined
          }
        />
      ) : null}
    </SettingsGroup>
  );
}
