// A stand-in for the program's side of the command bridge: records every posted call and answers
// through the page's own receive function, the way the program does.
import { resetClientForTests } from "../../src/bridge/client";

export interface PostedCall {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

export type Answer = { value: unknown } | { error: string } | { silent: true };
export type Responder = (call: PostedCall) => Answer | Promise<Answer>;

export interface NativeStub {
  calls: PostedCall[];
  /** Sends a raw text to the page, as the program would. */
  send(text: string): void;
  /** Sends a channel message. */
  channel(channel: number, message: unknown): void;
  /** Emits an event to every listener registered for it through plugin:event|listen. */
  emit(event: string, payload: unknown): void;
  listeners: Map<number, { event: string; channel: number }>;
  respond: Responder;
  uninstall(): void;
}

export function installNative(respond: Responder = () => ({ value: null }), label = "main"): NativeStub {
  const listeners = new Map<number, { event: string; channel: number }>();
  let nextListener = 1;
  const stub: NativeStub = {
    calls: [],
    listeners,
    respond,
    send(text) {
      window.__PARLUNE_RECEIVE__?.(text);
    },
    channel(channel, message) {
      stub.send(JSON.stringify({ type: "channel", channel, message }));
    },
    emit(event, payload) {
      for (const [id, listener] of listeners) {
        if (listener.event === event) stub.channel(listener.channel, { event, id, payload });
      }
    },
    uninstall() {
      delete window.__PARLUNE_BRIDGE__;
    },
  };
  const handle = async (call: PostedCall) => {
    let answer: Answer;
    if (call.cmd === "plugin:event|listen") {
      // The responder may refuse a subscription; anything else registers the listener.
      const refusal = await stub.respond(call);
      if ("error" in refusal) {
        answer = refusal;
      } else {
        const id = nextListener++;
        const handler = call.args.handler as { __channel__: number };
        listeners.set(id, { event: String(call.args.event), channel: handler.__channel__ });
        answer = { value: id };
      }
    } else if (call.cmd === "plugin:event|unlisten") {
      listeners.delete(Number(call.args.eventId));
      answer = await stub.respond(call);
    } else {
      answer = await stub.respond(call);
    }
    if ("silent" in answer) return;
    const reply =
      "error" in answer
        ? { type: "reply", id: call.id, ok: false, error: answer.error }
        : { type: "reply", id: call.id, ok: true, value: answer.value };
    stub.send(JSON.stringify(reply));
  };
  window.__PARLUNE_BRIDGE__ = Object.freeze({
    label,
    post: (text: string) => {
      const call = JSON.parse(text) as PostedCall;
      stub.calls.push(call);
      queueMicrotask(() => void handle(call));
    },
  });
  resetClientForTests();
  return stub;
}

export function commandsCalled(stub: NativeStub, prefix = ""): string[] {
  return stub.calls.map((call) => call.cmd).filter((cmd) => cmd.startsWith(prefix));
}
