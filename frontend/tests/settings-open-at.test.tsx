// Opening the settings at an element that comes after the view: the settings page loads the first
// time it shows, so the element is revealed once it is in the document.
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render, waitFor } from "@testing-library/preact";
import { useSettingsScroll } from "../src/settings/openAt";

function Shell(props: { view: string; request: { id: string; request: number } }) {
  useSettingsScroll(props.view, props.request);
  return null;
}

afterEach(() => {
  cleanup();
  document.body.querySelectorAll("section").forEach((e) => e.remove());
});

describe("settings opened at an element", () => {
  it("reveals an element that appears after the view changed, inside its closed section", async () => {
    render(<Shell view="settings" request={{ id: "app-updates", request: 1 }} />);
    const section = document.createElement("section");
    section.innerHTML = `<details><summary>More</summary><div id="app-updates">Updates</div></details>`;
    document.body.append(section);
    await waitFor(() => expect(document.activeElement?.id).toBe("app-updates"));
    expect(section.querySelector("details")!.open).toBe(true);
  });

  it("stops waiting once the view changes", async () => {
    const view = render(<Shell view="settings" request={{ id: "app-updates", request: 1 }} />);
    view.rerender(<Shell view="capture" request={{ id: "app-updates", request: 1 }} />);
    const section = document.createElement("section");
    section.innerHTML = `<details><summary>More</summary><div id="app-updates">Updates</div></details>`;
    document.body.append(section);
    // the observer would have answered the append before the next task
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(document.activeElement?.id).not.toBe("app-updates");
    expect(section.querySelector("details")!.open).toBe(false);
  });
});
