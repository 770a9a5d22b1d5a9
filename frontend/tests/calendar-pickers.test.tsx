// The card's two pickers: the date and time picker's month grid and time field, and the name
// picker's list with its keyboard and focus rules.
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { RecordingTimePicker } from "../src/calendar/RecordingTimePicker";
import { AttendeePicker } from "../src/calendar/AttendeePicker";
import type { AttendeeName } from "../src/calendar/people";

afterEach(() => cleanup());

function TimeHost(props: { initial: string; seen: string[] }) {
  const [value, setValue] = useState(props.initial);
  return (
    <RecordingTimePicker
      label="Recording started"
      value={value}
      onChange={(next) => {
        props.seen.push(next);
        setValue(next);
      }}
    />
  );
}

describe("RecordingTimePicker", () => {
  it("opens on the value's month with weeks from Monday, and a chosen day keeps the time with :00 seconds", () => {
    const seen: string[] = [];
    const view = render(<TimeHost initial="2025-03-30T14:45:12" seen={seen} />);
    const dateButton = view.getByRole("button", { name: "Recording started date" });
    expect(dateButton.textContent).toBe("Mar 30, 2025");
    fireEvent.click(dateButton);
    expect(view.getByText("March 2025")).toBeTruthy();
    const cells = Array.from(view.container.querySelectorAll(".month-grid-days > *"));
    expect(cells.slice(0, 7).map((c) => c.textContent)).toEqual(["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]);
    // 1 March 2025 was a Saturday: five blank cells before it
    expect(cells.slice(7, 13).map((c) => c.textContent)).toEqual(["", "", "", "", "", "1"]);
    expect(view.getByRole("button", { name: "Recording started: Sunday, March 30, 2025" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(view.getByRole("button", { name: "Next month for Recording started" }));
    fireEvent.click(view.getByRole("button", { name: "Recording started: Tuesday, April 1, 2025" }));
    expect(seen.at(-1)).toBe("2025-04-01T14:45:00");
    expect(view.queryByText("April 2025")).toBeNull();
  });

  it("types hours and minutes after the date, starts an empty value at 09:00, and closes the grid on Escape", () => {
    const seen: string[] = [];
    const view = render(<TimeHost initial="" seen={seen} />);
    const dateButton = view.getByRole("button", { name: "Recording started date" });
    expect(dateButton.textContent).toBe("Choose date");
    fireEvent.click(dateButton);
    fireEvent.click(view.getAllByRole("button", { name: /^Recording started: / })[9]);
    expect(seen.at(-1)).toMatch(/^\d{4}-\d{2}-10T09:00:00$/);
    const time = view.getByLabelText("Recording started time, hours and minutes") as HTMLInputElement;
    expect(time.value).toBe("09:00");
    fireEvent.input(time, { target: { value: "18:0" } });
    expect(seen.at(-1)).toMatch(/^\d{4}-\d{2}-10T18:0$/);

    fireEvent.click(dateButton);
    const inGrid = view.getByRole("button", { name: "Previous month for Recording started" });
    inGrid.focus();
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    let reachedOutside = false;
    document.addEventListener("keydown", () => (reachedOutside = true), { once: true });
    act(() => {
      inGrid.dispatchEvent(escape);
    });
    expect(view.queryByRole("button", { name: "Previous month for Recording started" })).toBeNull();
    expect(document.activeElement).toBe(dateButton);
    expect(reachedOutside).toBe(false);
  });
});

const PEOPLE: AttendeeName[] = [
  { id: "ana@example.com", name: "Ana Berg", email: "ana@example.com", source: "calendar" },
  { id: "tova@example.com", name: "Tova Lind", email: "tova@example.com", source: "email" },
  { id: "calendar-name:2", name: "", source: "unavailable" },
];

function NameHost(props: { seen: string[] }) {
  const [value, setValue] = useState("");
  return (
    <div>
      <AttendeePicker
        label="Name for Speaker 1"
        value={value}
        attendees={PEOPLE}
        onChange={(next) => {
          props.seen.push(next);
          setValue(next);
        }}
      />
      <button type="button">elsewhere</button>
    </div>
  );
}

describe("AttendeePicker", () => {
  it("opens on focus, fills in the chosen person and shows the address while the name is unchanged", () => {
    const seen: string[] = [];
    const view = render(<NameHost seen={seen} />);
    const field = view.getByLabelText("Name for Speaker 1") as HTMLInputElement;
    act(() => field.focus());
    const list = view.getByRole("list", { name: "Participants: Name for Speaker 1" });
    expect(Array.from(list.querySelectorAll("button")).map((b) => b.textContent)).toEqual([
      "Ana Bergana@example.com",
      "Tova Lindtova@example.comName suggested from email",
      "Type this person’s name",
    ]);
    expect(view.getByRole("button", { name: "Show participants: Name for Speaker 1" }).getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(view.getByRole("button", { name: /Tova Lind/ }));
    expect(seen.at(-1)).toBe("Tova Lind");
    expect(view.queryByRole("list")).toBeNull();
    expect(document.activeElement).toBe(field);
    expect(view.getByText("tova@example.com")).toBeTruthy();
    fireEvent.input(field, { target: { value: "Tova L." } });
    expect(view.queryByText("tova@example.com")).toBeNull();
  });

  it("moves through the list with the arrow keys, closes on Escape without passing it on and when focus leaves", async () => {
    const view = render(<NameHost seen={[]} />);
    const field = view.getByLabelText("Name for Speaker 1") as HTMLInputElement;
    act(() => field.focus());
    fireEvent.keyDown(field, { key: "ArrowDown" });
    const options = Array.from(view.getByRole("list").querySelectorAll("button"));
    expect(document.activeElement).toBe(options[0]);
    fireEvent.keyDown(options[0], { key: "ArrowUp" });
    expect(document.activeElement).toBe(options[2]);

    let reachedOutside = false;
    document.addEventListener("keydown", () => (reachedOutside = true), { once: true });
    fireEvent.keyDown(options[2], { key: "Escape" });
    expect(view.queryByRole("list")).toBeNull();
    expect(reachedOutside).toBe(false);
    expect(document.activeElement).toBe(field);

    fireEvent.click(view.getByRole("button", { name: "Show participants: Name for Speaker 1" }));
    expect(view.getByRole("list")).toBeTruthy();
    act(() => view.getByRole("button", { name: "elsewhere" }).focus());
    expect(view.queryByRole("list")).toBeNull();
  });
});
