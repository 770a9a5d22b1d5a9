// The notice card, shown in the overlay above the pill and in the main window's shell.
import { useLocale } from "../i18n/LocaleProvider";
import type { CompanionNotice, CompanionResponse } from "./companionNotices";
import { ClipboardCheckIcon, CloseIcon, HeadphonesIcon, MicIcon, StopCircleIcon } from "./icons";

function NoticeIcon(props: { kind: string }) {
  if (props.kind === "recording") return <StopCircleIcon size={18} />;
  if (props.kind === "dictation") return <ClipboardCheckIcon size={18} />;
  if (props.kind === "meeting") return <HeadphonesIcon size={18} />;
  return <MicIcon size={18} />;
}

export function CompanionNoticeCard(props: { notice: CompanionNotice; onResponse: (response: CompanionResponse) => void; class?: string }) {
  const { t } = useLocale();
  const { notice, onResponse } = props;
  const classes = ["companion-notice", notice.kind, props.class].filter(Boolean).join(" ");
  return (
    <section role="status" aria-label={notice.title} class={classes}>
      <span class="companion-notice-icon">
        <NoticeIcon kind={notice.kind} />
      </span>
      <div>
        <strong>{notice.title}</strong>
        <p>{notice.detail}</p>
        {notice.action !== undefined || notice.secondary !== undefined ? (
          <div class="companion-notice-actions">
            {notice.secondary !== undefined ? (
              <button type="button" onClick={() => onResponse("secondary")}>
                {notice.secondary}
              </button>
            ) : null}
            {notice.action !== undefined ? (
              <button type="button" class="notice-primary" onClick={() => onResponse("primary")}>
                {notice.action}
              </button>
            ) : null}
          </div>
        ) : null}
      </div>
      <button type="button" class="companion-dismiss" aria-label={t.companion.dismiss} onClick={() => onResponse("dismiss")}>
        <CloseIcon size={14} />
      </button>
    </section>
  );
}
