// The AI connections panel of the settings page: the setup guide, the history-sync block, the
// instructions for other clients, and the personal read-only history keys (create, show once,
// copy, hide, list, revoke). One panel per user; the new key's token lives in this panel's memory
// only and is gone when the panel closes.
import "./AiConnections.css";
import type { ComponentChildren } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { resolveUiMessage } from "../errors/translate";
import { CopyIcon, EyeOffIcon, LoaderIcon, RotateCcwIcon } from "../shared/icons";
import { EXPIRY_CHOICES, KEY_NAME_MAX, keyStatus, nextExpiryIn, type HistoryKey } from "./historyKeys";
import { BACKEND_KEYS, KeysPanelModel, type KeysPanelState, type KeysServices } from "./keysPanel";
import { GUIDE_ADDRESSES, otherClientInstructions, withoutScheme } from "./setupGuide";
import { AiSetupGuide } from "./AiSetupGuide";

export interface AiConnectionsPanelProps {
  userId: string;
  /** The history-sync block for this user, placed after the guide. */
  syncBlock?: ComponentChildren;
  services?: KeysServices;
}

// setTimeout's longest wait; a later expiry re-arms after it
const MAX_TIMER_MS = 2_147_483_647;

function usePanel(userId: string, services: KeysServices): [KeysPanelState, KeysPanelModel] {
  const model = useMemo(() => new KeysPanelModel(userId, services, (next) => setState(next)), [userId, services]);
  const [state, setState] = useState<KeysPanelState>(model.current);
  useEffect(() => {
    void model.start();
    return () => model.close();
  }, [model]);
  return [state, model];
}

/** Renders again when the nearest active key expires, so it turns "Expired" at that moment. */
function useExpiryTick(keys: readonly HistoryKey[], now: () => number): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    const left = nextExpiryIn(keys, now());
    if (left === null) return;
    const timer = setTimeout(() => setTick((n) => n + 1), Math.min(Math.max(left + 1, 0), MAX_TIMER_MS));
    return () => clearTimeout(timer);
  });
}

function KeyRow({ item, busy, now, onRevoke }: { item: HistoryKey; busy: boolean; now: number; onRevoke(): void }) {
  const { t, f, date } = useLocale();
  const status = keyStatus(item, now);
  const label = { active: t.history.statusActive, expired: t.history.statusExpired, revoked: t.history.statusRevoked }[status];
  const expires = Number.isNaN(Date.parse(item.expires_at)) ? "" : date(item.expires_at);
  return (
    <li class={`history-key ${status}`}>
      <div>
        <strong class="history-key-name">{item.name}</strong>
        <span class="history-key-meta">{f(t.history.keyMeta, { prefix: item.token_prefix, status: label, date: expires })}</span>
      </div>
      {status === "active" ? (
        <button type="button" class="secondary-button" aria-label={f(t.history.revokeLabel, { name: item.name })} disabled={busy} onClick={onRevoke}>
          {t.history.revoke}
        </button>
      ) : null}
    </li>
  );
}

function NewKey({ token, onCopy, onHide }: { token: string; onCopy(): void; onHide(): void }) {
  const { t } = useLocale();
  return (
    <section class="history-new-key" role="region" aria-label={t.history.newKeyLabel}>
      <strong>{t.history.copyNow}</strong>
      <p>{t.history.shownOnce}</p>
      <input
        type="text"
        readOnly
        value={token}
        aria-label={t.history.newKeyInput}
        spellcheck={false}
        autoComplete="off"
        onFocus={(event) => (event.currentTarget as HTMLInputElement).select()}
      />
      <div class="history-new-key-actions">
        <button type="button" class="primary-button" onClick={onCopy}>
          <CopyIcon size={16} /> {t.history.copyKey}
        </button>
        <button type="button" class="secondary-button" onClick={onHide}>
          <EyeOffIcon size={16} /> {t.history.hideKey}
        </button>
      </div>
    </section>
  );
}

function KeyForm({ state, model }: { state: KeysPanelState; model: KeysPanelModel }) {
  const { t, p } = useLocale();
  const locked = state.busy || state.shown !== null;
  const name = model.nameText(t.history.defaultName);
  return (
    <form
      class="history-key-form"
      onSubmit={(event) => {
        event.preventDefault();
        void model.create(t.history.defaultName);
      }}
    >
      <label>
        <span>{t.history.connectionName}</span>
        <input type="text" required maxLength={KEY_NAME_MAX} autoComplete="off" value={name} disabled={locked} onInput={(event) => model.setName((event.currentTarget as HTMLInputElement).value)} />
      </label>
      <label>
        <span>{t.history.expiresAfter}</span>
        <select value={String(state.days)} disabled={locked} onChange={(event) => model.setDays(Number((event.currentTarget as HTMLSelectElement).value))}>
          {EXPIRY_CHOICES.map((days) => (
            <option key={days} value={String(days)}>
              {p(t.history.days, days)}
            </option>
          ))}
        </select>
      </label>
      <p class="history-footnote">{t.history.keyScope}</p>
      <button type="submit" class="secondary-button" disabled={!model.canCreate(t.history.defaultName)}>
        {t.history.createKey}
      </button>
      {model.atLimit() ? <p class="history-limit">{t.history.keyLimit}</p> : null}
    </form>
  );
}

export function AiConnectionsPanel({ userId, syncBlock, services = BACKEND_KEYS }: AiConnectionsPanelProps) {
  const { t, rich } = useLocale();
  const [state, model] = usePanel(userId, services);
  useExpiryTick(state.keys, services.now);
  const now = services.now();
  const error = resolveUiMessage(state.error, t);
  const status = resolveUiMessage(state.status, t);
  const guide = withoutScheme(GUIDE_ADDRESSES.guide);

  return (
    <div class="history-connections">
      <AiSetupGuide onCopy={(text, done, failed) => void model.copy(text, done, failed)} />
      {syncBlock}
      <details class="history-other-tools">
        <summary>{t.history.otherTools}</summary>
        <p>{rich(t.history.otherToolsBody, { guide: <code>{guide}</code> })}</p>
        <button type="button" class="tool-button" onClick={() => void model.copy(otherClientInstructions(), t.history.instructionsCopied, t.history.instructionsCopyFailed)}>
          <CopyIcon size={14} /> {t.history.copyOtherInstructions}
        </button>
      </details>
      <KeyForm state={state} model={model} />
      {state.shown ? <NewKey token={state.shown.token} onCopy={() => void model.copyKey()} onHide={() => model.hideKey()} /> : null}
      <section class="history-key-list" aria-labelledby="history-keys-title">
        <header>
          <h4 id="history-keys-title">{t.history.yourConnections}</h4>
          <button type="button" class="tool-button" disabled={state.busy} onClick={() => void model.refresh()}>
            <RotateCcwIcon size={14} class={state.busy ? "spin" : undefined} /> {t.common.refresh}
          </button>
        </header>
        {state.busy ? (
          <p class="history-updating">
            <LoaderIcon class="spin" size={14} /> {t.history.updating}
          </p>
        ) : null}
        {!state.busy && state.keys.length === 0 && !error ? <p class="history-none">{t.history.none}</p> : null}
        <ul>
          {state.keys.map((item) => (
            <KeyRow key={item.id} item={item} busy={state.busy} now={now} onRevoke={() => void model.revoke(item)} />
          ))}
        </ul>
      </section>
      {error ? (
        <p class="error-message" role="alert">
          {error}
        </p>
      ) : null}
      <p class="history-status" role="status">
        {status}
      </p>
    </div>
  );
}
