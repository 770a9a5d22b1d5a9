// The page tests' bridge stub inside the page under test: window.__PARLUNE_BRIDGE__ with the
// program's shape ({label, post}), answered through the page's own receive function by the one
// stand-in of the program's side (bridgeProgram.ts). `respond` answers every call, the built-in
// event commands included (it may refuse a subscription).
import { resetClientForTests } from "../../src/bridge/client";
import { BridgeProgram, type BridgeAnswer, type BridgeCall } from "./bridgeProgram";

export type PostedCall = BridgeCall;
export type Answer = BridgeAnswer;
export type Responder = (call: PostedCall) => Answer | Promise<Answer>;

export interface NativeStub {
  calls: PostedCall[];
  /** Sends a raw text to the page, as the program would. */
  send(text: string): void;
  /** Sends a channel message. */
  channel(channel: number, message: unknown): void;
  /** Emits an event to every listener registered for it through plugin:event|listen. */
  emit(event: string, payload: unknown): void;
  /** The page's subscriptions now. */
  readonly listeners: Map<number, { event: string; label: string }>;
  respond: Responder;
  uninstall(): void;
}

export function installNative(respond: Responder = () => ({ value: null }), label = "main"): NativeStub {
  const send = (text: string) => void window.__PARLUNE_RECEIVE__?.(text);
  const program = new BridgeProgram<Window>(
    {
      labelOf: () => label,
      send: async (_page, text) => send(text),
    },
    (call) => stub.respond(call),
  );
  for (const cmd of ["plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit_to"]) program.answer(cmd, (call) => stub.respond(call));
  const stub: NativeStub = {
    calls: program.calls,
    respond,
    send,
    channel: (channel, message) => void program.sendChannel(window, channel, message),
    emit: (event, payload) => void program.emit(event, payload),
    get listeners() {
      return new Map(program.subscriptions().map((subscription, i) => [i + 1, subscription]));
    },
    uninstall() {
      delete window.__PARLUNE_BRIDGE__;
    },
  };
  window.__PARLUNE_BRIDGE__ = Object.freeze({
    label,
    post: (text: string) => {
      const call = program.record(window, text);
      // the program answers on a later turn, never inside post
      if (call) queueMicrotask(() => void program.reply(window, call).then((reply) => reply !== null && send(reply)));
    },
  });
  resetClientForTests();
  return stub;
}

export function commandsCalled(stub: NativeStub, prefix = ""): string[] {
  return stub.calls.map((call) => call.cmd).filter((cmd) => cmd.startsWith(prefix));
}
