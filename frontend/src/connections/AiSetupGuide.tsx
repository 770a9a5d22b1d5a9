// The per-client guide to connecting an AI tool through browser sign-in: a client choice, the
// computer it runs on, a command box, the setup message to paste and the steps. Copies go through
// the caller, which reports them in its status and error lines.
import { useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import type { UiTextTable } from "../i18n/locale";
import { CopyIcon } from "../shared/icons";
import { useRuntimePlatform } from "../platform/runtimePlatform";
import { AI_CLIENTS, CLIENT_NAMES, COMPUTERS, asksComputer, clientGuide, computerFor, setupMessage, type AiClient, type Computer, type GuideCopy } from "./setupGuide";

export interface AiSetupGuideProps {
  /** Copies `text`; reports `status` when it worked and `failed` when not. */
  onCopy(text: string, status: string, failed: string): void;
}

function CommandBox({ copy, onCopy }: { copy: GuideCopy; onCopy(copy: GuideCopy): void }) {
  return (
    <div class="history-command-box">
      <div class="history-command">
        <code>{copy.text}</code>
      </div>
      <button type="button" class="tool-button history-copy" onClick={() => onCopy(copy)}>
        <CopyIcon size={14} /> {copy.button}
      </button>
    </div>
  );
}

const COMPUTER_LABELS: Readonly<Record<Computer, (s: UiTextTable["historySetup"]) => string>> = {
  Linux: (s) => s.linux,
  Windows: (s) => s.windowsPc,
  Mac: (s) => s.mac,
};

export function AiSetupGuide({ onCopy }: AiSetupGuideProps) {
  const { t, f, rich } = useLocale();
  const s = t.historySetup;
  const [client, setClient] = useState<AiClient>("code");
  // the computer the program runs on, until the user picks another
  const platform = useRuntimePlatform();
  const [picked, setComputer] = useState<Computer | null>(null);
  const computer = picked ?? computerFor(platform);
  const guide = clientGuide(client, t, f);
  const copy = (c: GuideCopy) => onCopy(c.text, c.status, s.copyFailed);
  const label = (c: AiClient) => (c === "other" ? s.otherClients : CLIENT_NAMES[c]);

  return (
    <section class="history-setup-panel" aria-labelledby="history-setup-title">
      <span class="kicker">{s.kicker}</span>
      <h3 id="history-setup-title">{s.title}</h3>
      <p>{s.body}</p>
      <div class="history-client-tabs" role="group" aria-label={s.clientLabel}>
        {AI_CLIENTS.map((c) => (
          <button key={c} type="button" aria-pressed={client === c} onClick={() => setClient(c)}>
            {label(c)}
          </button>
        ))}
      </div>
      <div class="history-client-guide">
        <span class="kicker">{guide.kicker}</span>
        <h4>{guide.title}</h4>
        <p>{guide.body}</p>
        {asksComputer(client) ? (
          <label class="history-computer">
            <span>{s.yourComputer}</span>
            <select value={computer} onChange={(event) => setComputer((event.currentTarget as HTMLSelectElement).value as Computer)}>
              {COMPUTERS.map((value) => (
                <option key={value} value={value}>
                  {COMPUTER_LABELS[value](s)}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        <CommandBox copy={guide.command} onCopy={copy} />
        {guide.message ? (
          <button type="button" class="primary-button history-setup-message" onClick={() => onCopy(setupMessage(client, computer) ?? "", guide.message!.status, s.copyFailed)}>
            <CopyIcon size={16} /> {guide.message.button}
          </button>
        ) : null}
        <ol class="history-steps">
          {guide.steps.map((step) => (
            <li key={step.title}>
              <strong>{step.title}</strong> <span>{guide.stepCommand ? rich(step.text, { command: <code>{guide.stepCommand}</code> }) : step.text}</span>
            </li>
          ))}
        </ol>
        {guide.terminal ? (
          <details class="history-terminal">
            <summary>{guide.terminal.summary}</summary>
            <p>{guide.terminal.body}</p>
            <CommandBox copy={guide.terminal.copy} onCopy={copy} />
            <p>{guide.terminal.note}</p>
          </details>
        ) : null}
        {guide.signInBox ? <CommandBox copy={guide.signInBox} onCopy={copy} /> : null}
        <p class="history-footnote">{guide.footnote}</p>
      </div>
    </section>
  );
}
