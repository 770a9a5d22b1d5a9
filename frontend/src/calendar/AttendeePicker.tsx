// A name field with the event's people to choose from: focusing the field opens the list, typing
// keeps what is typed, choosing a person fills the field with their name and shows their address.
import { useEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { CheckIcon, ChevronDownIcon } from "../shared/icons";
import type { AttendeeName } from "./people";

export interface AttendeePickerProps {
  label: string;
  value: string;
  attendees: readonly AttendeeName[];
  disabled?: boolean;
  onChange(value: string): void;
}

export function AttendeePicker(props: AttendeePickerProps) {
  const { t, f } = useLocale();
  const c = t.calendarMatch;
  const [open, setOpen] = useState(false);
  const [picked, setPicked] = useState<AttendeeName | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  // focus handed back to the field after a choice must not open the list again
  const quietFocus = useRef(false);

  const attendeesKey = props.attendees.map((a) => a.id).join("\n");
  useEffect(() => setPicked(null), [attendeesKey]);

  const choose = (attendee: AttendeeName) => {
    setPicked(attendee);
    props.onChange(attendee.name);
    setOpen(false);
    quietFocus.current = true;
    field.current?.focus();
    quietFocus.current = false;
  };

  const options = () => Array.from(list.current?.querySelectorAll<HTMLButtonElement>("button") ?? []);
  const moveFocus = (from: number, step: number) => {
    const all = options();
    if (all.length === 0) return;
    all[(from + step + all.length) % all.length]?.focus();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape" && open) {
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
      if (list.current?.contains(document.activeElement)) {
        quietFocus.current = true;
        field.current?.focus();
        quietFocus.current = false;
      }
      return;
    }
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    const index = options().indexOf(document.activeElement as HTMLButtonElement);
    if (index < 0 && event.target !== field.current) return;
    event.preventDefault();
    if (!open) {
      setOpen(true);
      requestAnimationFrame(() => moveFocus(-1, 1));
      return;
    }
    moveFocus(index < 0 ? (event.key === "ArrowDown" ? -1 : 0) : index, event.key === "ArrowDown" ? 1 : -1);
  };

  const shown = open && props.attendees.length > 0;
  const pickedShown = picked !== null && picked.email !== undefined && props.value === picked.name;
  return (
    <div
      class="attendee-picker"
      onKeyDown={onKeyDown}
      onFocusOut={(event) => {
        const next = event.relatedTarget as Node | null;
        if (!next || !event.currentTarget.contains(next)) setOpen(false);
      }}
    >
      <div class="attendee-field">
        <input
          ref={field}
          type="text"
          value={props.value}
          placeholder={c.chooseOrType}
          aria-label={props.label}
          disabled={props.disabled}
          autoComplete="off"
          onFocus={() => {
            if (!quietFocus.current) setOpen(true);
          }}
          onInput={(event) => {
            setPicked(null);
            props.onChange(event.currentTarget.value);
          }}
        />
        <button
          type="button"
          class="icon-button attendee-toggle"
          aria-label={f(c.showParticipants, { label: props.label })}
          aria-expanded={shown}
          disabled={props.disabled || props.attendees.length === 0}
          onClick={() => setOpen(!open)}
        >
          <ChevronDownIcon size={16} />
        </button>
      </div>
      {pickedShown ? <p class="attendee-email">{picked.email}</p> : null}
      {shown ? (
        <ul ref={list} class="attendee-list" aria-label={f(c.participants, { label: props.label })}>
          {props.attendees.map((attendee) => {
            const isPicked = picked?.id === attendee.id;
            return (
              <li key={attendee.id}>
                <button type="button" class={isPicked ? "attendee-option picked" : "attendee-option"} onClick={() => choose(attendee)}>
                  <span class="attendee-check" aria-hidden="true">
                    {isPicked ? <CheckIcon size={14} /> : null}
                  </span>
                  <span class="attendee-text">
                    <span class="attendee-name">{attendee.name || c.typeName}</span>
                    {attendee.email ? <span class="attendee-address">{attendee.email}</span> : null}
                  </span>
                  {attendee.source === "email" ? <span class="attendee-tag">{c.fromEmail}</span> : null}
                  {attendee.source === "account" ? <span class="attendee-tag">{c.yourAccount}</span> : null}
                </button>
              </li>
            );
          })}
        </ul>
      ) : null}
    </div>
  );
}
