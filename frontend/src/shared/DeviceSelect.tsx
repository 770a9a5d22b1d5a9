// A list box for choosing an audio device, usable by pointer alone (the overlay window never takes
// the keyboard focus) and by keyboard in the main window.
import { useEffect, useId, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { CheckIcon, ChevronDownIcon, MicIcon, SpeakerIcon } from "./icons";

export interface DeviceOption {
  id: string;
  name: string;
}

export interface DeviceSelectProps {
  label: string;
  selectedId: string;
  options: readonly DeviceOption[];
  onChange: (id: string) => void;
  disabled?: boolean;
  output?: boolean;
}

const PSEUDO_DEVICES = new Set(["", "default", "communications"]);

/** "Follow system default" first, then the real devices. */
export function deviceSelectOptions(options: readonly DeviceOption[], followDefault: string): DeviceOption[] {
  return [{ id: "", name: followDefault }, ...options.filter((option) => !PSEUDO_DEVICES.has(option.id))];
}

export function DeviceSelect(props: DeviceSelectProps) {
  const { t } = useLocale();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const listId = useId();
  const options = deviceSelectOptions(props.options, t.common.followSystemDefault);
  const selectedIndex = Math.max(0, options.findIndex((option) => option.id === props.selectedId));
  const selected = options[selectedIndex]!;
  const isOpen = open && !props.disabled;

  const optionButtons = () => Array.from(list.current?.querySelectorAll<HTMLButtonElement>("[role='option']") ?? []);

  useEffect(() => {
    if (!isOpen) return;
    optionButtons()[selectedIndex]?.focus();
    const onPointerDown = (event: Event) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    return () => document.removeEventListener("pointerdown", onPointerDown, true);
  }, [isOpen]);

  const close = (focusTrigger: boolean) => {
    setOpen(false);
    if (focusTrigger) trigger.current?.focus();
  };

  const onListKey = (event: KeyboardEvent) => {
    const buttons = optionButtons();
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    let next = -1;
    if (event.key === "ArrowDown") next = (at + 1) % buttons.length;
    else if (event.key === "ArrowUp") next = (at - 1 + buttons.length) % buttons.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = buttons.length - 1;
    else if (event.key === "Escape") {
      event.preventDefault();
      close(true);
      return;
    } else return;
    event.preventDefault();
    buttons[next]?.focus();
  };

  return (
    <div
      ref={root}
      class={isOpen ? "device-select is-open" : "device-select"}
      onFocusOut={(event: FocusEvent) => {
        const next = event.relatedTarget as Node | null;
        if (next && root.current && !root.current.contains(next)) setOpen(false);
      }}
    >
      <span class="device-select-label">
        {props.output ? <SpeakerIcon size={15} /> : <MicIcon size={15} />}
        <span>{props.label}</span>
      </span>
      <button
        ref={trigger}
        type="button"
        class="device-select-trigger"
        aria-haspopup="listbox"
        aria-expanded={isOpen}
        aria-controls={isOpen ? listId : undefined}
        aria-label={`${props.label}: ${selected.name}`}
        disabled={props.disabled}
        onMouseDown={(event) => event.preventDefault()}
        onClick={() => {
          trigger.current?.focus();
          setOpen((value) => !value);
        }}
        onKeyDown={(event) => {
          if (event.key === "ArrowDown" || event.key === "ArrowUp") {
            event.preventDefault();
            setOpen(true);
          }
        }}
      >
        <span>{selected.name}</span>
        <ChevronDownIcon size={16} class="chevron" />
      </button>
      {isOpen ? (
        <div ref={list} id={listId} class="device-select-options" role="listbox" aria-label={props.label} onKeyDown={onListKey}>
          {options.map((option, index) => (
            <button
              key={option.id}
              type="button"
              role="option"
              aria-selected={index === selectedIndex}
              tabIndex={index === selectedIndex ? 0 : -1}
              onClick={() => {
                props.onChange(option.id);
                close(true);
              }}
            >
              <span>{option.name}</span>
              {index === selectedIndex ? <CheckIcon size={15} /> : null}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
