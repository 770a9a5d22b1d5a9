// What the AI setup guide shows for each client: its commands, texts and the ready-made setup
// message the user pastes into the tool. The messages are read by the AI tools, so they stay in
// English whatever the UI language.
import { CLAUDE_WEB_ADDRESS, CONNECTOR_ADDRESS, GUIDE_ADDRESS } from "../config/settings";
import type { UiTextTable } from "../i18n/locale";

export const AI_CLIENTS = ["code", "chat", "codex", "chatgpt", "other"] as const;
export type AiClient = (typeof AI_CLIENTS)[number];

export const COMPUTERS = ["Linux", "Windows", "Mac"] as const;
export type Computer = (typeof COMPUTERS)[number];

/** The computer the guide starts with: the one the program runs on (its capabilities' platform). */
export function computerFor(platform: string | undefined): Computer {
  switch (platform) {
    case "windows":
      return "Windows";
    case "macos":
    case "mac":
      return "Mac";
    default:
      return "Linux";
  }
}

/** What the terminal is called on a computer, for the setup messages. */
function terminalOf(computer: Computer): string {
  switch (computer) {
    case "Windows":
      return "PowerShell";
    case "Mac":
      return "Terminal";
    case "Linux":
      return "terminal";
  }
}

export interface GuideAddresses {
  connector: string;
  guide: string;
  claudeWeb: string;
}

export const GUIDE_ADDRESSES: GuideAddresses = { connector: CONNECTOR_ADDRESS, guide: GUIDE_ADDRESS, claudeWeb: CLAUDE_WEB_ADDRESS };

export const CLIENT_NAMES: Readonly<Record<Exclude<AiClient, "other">, string>> = {
  code: "Claude Code",
  chat: "Claude Chat",
  codex: "Codex",
  chatgpt: "ChatGPT",
};

/** An address as shown in running text: without its scheme. */
export function withoutScheme(address: string): string {
  return address.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");
}

export const claudeCodeInstall = (a: GuideAddresses) => `claude mcp add --transport http --scope user parlune ${a.connector}`;
export const codexAdd = (a: GuideAddresses) => `codex mcp add parlune --url ${a.connector}`;
export const CLAUDE_CODE_SIGN_IN = "claude mcp login parlune";
export const CODEX_SIGN_IN = "codex mcp login parlune --scopes history:read";

/** Whether the guide asks which computer the client runs on. */
export function asksComputer(client: AiClient): boolean {
  return client === "code" || client === "chat" || client === "codex";
}

/** The setup message of a client for a computer, or null for clients without one. */
export function setupMessage(client: AiClient, computer: Computer, a: GuideAddresses = GUIDE_ADDRESSES): string | null {
  switch (client) {
    case "code":
      return [
        `Connect Parlune history to Claude Code on ${computer}, using remote HTTP MCP and browser OAuth. This is Claude Code, not Claude Chat. No API key, Deno or client secret is needed.`,
        "",
        `1. Inspect only Parlune with: claude mcp get parlune. Do not print unrelated configuration or credentials. If absent, run: ${claudeCodeInstall(a)}`,
        `2. Keep an existing HTTP entry for ${a.connector}. Repair only a stale/wrong Parlune entry if necessary; preserve all other MCP servers. Use user scope so it works across projects.`,
        "3. If already connected, skip authentication. Otherwise guide me to type /mcp in this Claude Code session, select Parlune and choose Authenticate. If Parlune is missing from the menu after adding it, reopen the session first. I will sign in to my own Parlune account and approve read-only access in the browser.",
        `4. Do not attempt login through a non-interactive shell or a ! command. As an alternative, give me this exact command to run in a separate interactive ${terminalOf(computer)} window: ${CLAUDE_CODE_SIGN_IN}. Keep that window open until login completes. Use only one authentication attempt at a time; do not replace a pending login or reuse an old consent link. Never ask for a password, API key, token or callback URL in chat. If a localhost error appears, keep the original login open and use its own redirect prompt, or cancel it before starting a fresh /mcp authentication.`,
        "5. Verify with: claude mcp get parlune. Only report connected after authentication succeeds. If tools are missing, reopen this Claude Code session or use /mcp → Parlune → Reconnect. Adding a server mid-session may require a restart.",
        "6. Verify that parlune_list_history and parlune_get_history are available. Ask me before reading private history.",
        "",
        `Access expires after 30 days and is revocable in Parlune → Settings → AI connections. Saved cloud meetings, imports and Smart Notes are available; quick dictations only if I enable sync. Unsynced local dictations and raw audio are unavailable. Guide: ${a.guide}`,
      ].join("\n");
    case "chat":
      return [
        `Connect Parlune to Claude Chat on ${computer} (${a.claudeWeb} or Claude desktop, separate from Claude Code).`,
        "1. Customize → Connectors → + → Add custom connector (some versions use Settings → Connectors).",
        `2. Name: Parlune. Remote MCP URL: ${a.connector}. Leave advanced OAuth fields empty.`,
        "3. Choose Connect. I will sign in to my Parlune account and approve read-only access in the browser. Never ask for a password, API key or token in chat.",
        "4. Start a new chat and enable Parlune under + → Connectors. Ask me before reading private history.",
        `Access lasts 30 days and is revocable in Parlune → Settings → AI connections. Quick dictations require optional cloud sync. Organization owners may need to enable custom connectors. Guide: ${a.guide}`,
      ].join("\n");
    case "codex":
      return [
        `Connect Parlune history to Codex on ${computer} using remote HTTP MCP and browser OAuth.`,
        `Inspect only Parlune with codex mcp get parlune; do not print unrelated configuration or credentials. If missing, run: ${codexAdd(a)}`,
        "Preserve the existing correct entry and all other MCP servers. Adding the server is not proof of authentication.",
        `If authentication is needed, guide me to run ${CODEX_SIGN_IN} in a separate interactive ${terminalOf(computer)} window. Use one login at a time. I will sign in and approve read-only access in the browser. Never ask for passwords, tokens or callback URLs in chat.`,
        "Restart Codex after adding or authenticating if the tools are missing. Verify parlune_list_history and parlune_get_history are available before reporting success. Ask before reading private history.",
        `Access lasts 30 days and is revocable in Parlune Settings → AI connections. No API key or local bridge is needed. Guide: ${a.guide}`,
      ].join("\n");
    case "chatgpt":
      return [
        "Connect Parlune history to ChatGPT on the web.",
        "Open ChatGPT Plugins → + → Add custom MCP server. Some accounts use Settings → Apps → Advanced settings / Developer mode → Create.",
        `Name: Parlune. Server URL: ${a.connector}. Authentication: OAuth, using dynamic client registration (DCR) when asked. Leave static client credentials empty.`,
        "Create/install the custom plugin and complete browser sign-in to your own Parlune account. Approve read-only access, then enable or @mention Parlune in a new chat.",
        "Check that parlune_list_history and parlune_get_history are available. Ask before reading private history. Creating a custom plugin depends on your account/workspace permissions; this is not a public directory listing.",
        `No API key is needed. Access lasts 30 days; reconnect after expiry or revoke it in Parlune Settings → AI connections. Only cloud history and optionally synced dictations are exposed. Guide: ${a.guide}`,
      ].join("\n");
    case "other":
      return null;
  }
}

/** The text "Copy other-client setup instructions" copies; it carries no secret. */
export function otherClientInstructions(a: GuideAddresses = GUIDE_ADDRESSES): string {
  return `Help me configure Parlune history in my AI client on my computer. Read ${a.guide} for the public bridge download and configuration. First confirm that my client supports local stdio MCP. Prepare the Deno executable and bridge file absolute paths using my computer, never an example developer path. Create the configuration with a placeholder and let me enter my Parlune read-only key privately; never ask me to paste a key, password or token into chat. Use the local bridge only if your client cannot use browser OAuth. Verify tools/list and ask me before reading private history.`;
}

export interface GuideStep {
  title: string;
  /** May hold {command}, shown as code. */
  text: string;
}

export interface GuideCopy {
  text: string;
  button: string;
  status: string;
}

export interface ClientGuide {
  kicker: string;
  title: string;
  body: string;
  command: GuideCopy;
  /** The setup message button's name and status; none for "other". */
  message: { button: string; status: string } | null;
  steps: GuideStep[];
  /** The value of {command} in the steps. */
  stepCommand?: string;
  /** Codex: its sign-in command in a box of its own. */
  signInBox?: GuideCopy;
  /** Claude Code: the collapsible terminal sign-in. */
  terminal?: { summary: string; body: string; copy: GuideCopy; note: string };
  footnote: string;
}

/** Everything the guide shows for one client, in the current texts. */
export function clientGuide(client: AiClient, t: UiTextTable, f: (text: string, values: Record<string, string>) => string, a: GuideAddresses = GUIDE_ADDRESSES): ClientGuide {
  const s = t.historySetup;
  const guide = withoutScheme(a.guide);
  const connectorCopy: GuideCopy = { text: a.connector, button: s.copyAddress, status: s.copiedNoSecret };
  const footOther = f(s.footOther, { guide });
  const messageFor = (name: string, status: string) => ({ button: f(s.copySetupFor, { client: name }), status: f(status, { client: name }) });
  switch (client) {
    case "code":
      return {
        kicker: s.kickerCode,
        title: s.titleCode,
        body: s.bodyCode,
        command: { text: claudeCodeInstall(a), button: s.copyInstallCommand, status: s.copiedNoSecret },
        message: messageFor(CLIENT_NAMES.code, s.messageCopied),
        steps: [
          { title: s.codeStep1Title, text: s.codeStep1 },
          { title: s.codeStep2Title, text: s.codeStep2 },
          { title: s.codeStep3Title, text: s.codeStep3 },
        ],
        stepCommand: "/mcp",
        terminal: {
          summary: s.terminalAlt,
          body: s.terminalAltBody,
          copy: { text: CLAUDE_CODE_SIGN_IN, button: s.copySignIn, status: s.signInCopied },
          note: s.localhostNote,
        },
        footnote: s.footCode,
      };
    case "chat":
      return {
        kicker: s.kickerChat,
        title: s.titleChat,
        body: s.bodyChat,
        command: { text: a.connector, button: s.copyConnectorUrl, status: s.copiedNoSecret },
        message: messageFor(CLIENT_NAMES.chat, s.messageCopied),
        steps: [
          { title: s.chatStep1Title, text: s.chatStep1 },
          { title: s.chatStep2Title, text: s.chatStep2 },
          { title: s.chatStep3Title, text: s.chatStep3 },
        ],
        footnote: s.footCode,
      };
    case "codex":
      return {
        kicker: s.kickerCodex,
        title: s.titleCodex,
        body: s.bodyCodex,
        command: { text: codexAdd(a), button: s.copyAddress, status: s.copiedNoSecret },
        message: messageFor(CLIENT_NAMES.codex, s.setupCopied),
        steps: [
          { title: s.codexStep1Title, text: s.codexStep1 },
          { title: s.codexStep2Title, text: s.codexStep2 },
          { title: s.codexStep3Title, text: s.codexStep3 },
        ],
        stepCommand: CODEX_SIGN_IN,
        signInBox: { text: CODEX_SIGN_IN, button: s.copyCodexSignIn, status: s.runInTerminal },
        footnote: footOther,
      };
    case "chatgpt":
      return {
        kicker: s.kickerChatgpt,
        title: s.titleChatgpt,
        body: s.bodyChatgpt,
        command: connectorCopy,
        message: messageFor(CLIENT_NAMES.chatgpt, s.setupCopied),
        steps: [
          { title: s.chatgptStep1Title, text: s.chatgptStep1 },
          { title: s.chatgptStep2Title, text: s.chatgptStep2 },
          { title: s.chatgptStep3Title, text: s.chatgptStep3 },
        ],
        footnote: footOther,
      };
    case "other":
      return {
        kicker: s.kickerOther,
        title: s.titleOther,
        body: s.bodyOther,
        command: connectorCopy,
        message: null,
        steps: [
          { title: s.otherStep1Title, text: s.otherStep1 },
          { title: s.otherStep2Title, text: s.otherStep2 },
          { title: s.otherStep3Title, text: s.otherStep3 },
        ],
        footnote: footOther,
      };
  }
}
