import { afterEach, expect, it } from "vitest";
import { act, cleanup, render } from "@testing-library/preact";
import { useShortcutRegistrar } from "../src/shortcuts/useShortcutRegistrar";
import { installNative, type NativeStub } from "./support/native";

let native: NativeStub;
afterEach(() => {
  cleanup();
  native.uninstall();
});

function Shell(props: { userId: string | null }) {
  const { view } = useShortcutRegistrar(props.userId, false, null);
  return <p>{view.pushToTalk.accelerator}</p>;
}

async function flush() {
  for (let i = 0; i < 30; i++) await act(() => Promise.resolve());
}

it("registers for the signed-in user while mounted and releases on unmount", async () => {
  native = installNative();
  const view = render(<Shell userId={null} />);
  await flush();
  expect(view.container.textContent).toBe("CommandOrControl+Shift+Space");
  view.rerender(<Shell userId="user-1" />);
  await flush();
  act(() => view.unmount());
  await flush();
  expect(native.calls.map((c) => `${c.cmd} ${JSON.stringify(c.args.shortcuts ?? c.args.event ?? [])}`)).toEqual([
    "plugin:global-shortcut|unregister_all []",
    // the program's shortcut events, heard while mounted
    'plugin:event|listen "parlune://shortcut-action"',
    'plugin:event|listen "parlune://shortcut-withdrawn"',
    'plugin:global-shortcut|register ["CommandOrControl+Shift+Space"]',
    'plugin:event|unlisten "parlune://shortcut-action"',
    'plugin:event|unlisten "parlune://shortcut-withdrawn"',
    'plugin:global-shortcut|unregister ["CommandOrControl+Shift+Space"]',
  ]);
});
