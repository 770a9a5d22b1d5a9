// A local date and time: a date button with a month grid (weeks from Monday) and an "HH:mm" field.
// The value is a local date-time text, the date, "T", hours and minutes, optionally seconds.
import { useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { CalendarIcon, ChevronLeftIcon, ChevronRightIcon } from "../shared/icons";

export interface RecordingTimePickerProps {
  label: string;
  value: string;
  disabled?: boolean;
  onChange(value: string): void;
}

const DATE_PART = /^(\d{4})-(\d{2})-(\d{2})/;
const two = (n: number) => String(n).padStart(2, "0");

interface Day {
  year: number;
  month: number; // 0-11
  day: number;
}

function dateOf(value: string): Day | undefined {
  const m = DATE_PART.exec(value);
  if (!m) return undefined;
  const [year, month, day] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const at = new Date(Date.UTC(year, month, day));
  if (at.getUTCFullYear() !== year || at.getUTCMonth() !== month || at.getUTCDate() !== day) return undefined;
  return { year, month, day };
}

const dayText = (d: Day) => `${String(d.year).padStart(4, "0")}-${two(d.month + 1)}-${two(d.day)}`;
// calendar dates are formatted as UTC noon, so no zone moves them to another day
const utcNoon = (d: Day) => Date.UTC(d.year, d.month, d.day, 12);

export function RecordingTimePicker(props: RecordingTimePickerProps) {
  const { t, f, date } = useLocale();
  const p = t.timePicker;
  const chosen = dateOf(props.value);
  const [open, setOpen] = useState(false);
  const [shownMonth, setShownMonth] = useState<{ year: number; month: number }>(() => monthOf(chosen));
  const dateButton = useRef<HTMLButtonElement>(null);
  const time = props.value.length > 11 ? props.value.slice(11, 16) : "";

  const toggle = () => {
    if (!open) setShownMonth(monthOf(chosen));
    setOpen(!open);
  };
  const step = (delta: number) =>
    setShownMonth(({ year, month }) => {
      const next = new Date(Date.UTC(year, month + delta, 1));
      return { year: next.getUTCFullYear(), month: next.getUTCMonth() };
    });
  const pick = (day: Day) => {
    const hhmm = /^\d{2}:\d{2}$/.test(time) ? time : "09:00";
    props.onChange(`${dayText(day)}T${hhmm}:00`);
    setOpen(false);
    dateButton.current?.focus();
  };

  const { year, month } = shownMonth;
  const daysInMonth = new Date(Date.UTC(year, month + 1, 0)).getUTCDate();
  const leading = (new Date(Date.UTC(year, month, 1)).getUTCDay() + 6) % 7;
  // 2024-01-01 was a Monday
  const weekdays = Array.from({ length: 7 }, (_, i) => date(Date.UTC(2024, 0, 1 + i, 12), { weekday: "short", timeZone: "UTC" }));
  return (
    <div class="time-picker">
      <span class="time-picker-label">{props.label}</span>
      <div class="time-picker-controls">
        <button
          ref={dateButton}
          type="button"
          class="secondary-button time-picker-date"
          aria-label={f(p.dateLabel, { label: props.label })}
          aria-expanded={open}
          disabled={props.disabled}
          onClick={toggle}
        >
          <CalendarIcon size={15} />
          {chosen ? date(utcNoon(chosen), { day: "numeric", month: "short", year: "numeric", timeZone: "UTC" }) : p.chooseDate}
        </button>
        <input
          type="text"
          class="time-picker-time"
          inputMode="numeric"
          placeholder="HH:mm"
          maxLength={5}
          aria-label={f(p.timeLabel, { label: props.label })}
          value={time}
          disabled={props.disabled}
          onInput={(event) => props.onChange(`${props.value.slice(0, 10)}T${event.currentTarget.value}`)}
        />
      </div>
      {open ? (
        <div
          class="month-grid"
          onKeyDown={(event) => {
            if (event.key !== "Escape") return;
            event.preventDefault();
            event.stopPropagation();
            setOpen(false);
            dateButton.current?.focus();
          }}
        >
          <div class="month-grid-head">
            <button type="button" class="icon-button" aria-label={f(p.previousMonth, { label: props.label })} onClick={() => step(-1)}>
              <ChevronLeftIcon size={16} />
            </button>
            <span class="month-grid-title" aria-live="polite">
              {date(Date.UTC(year, month, 15), { month: "long", year: "numeric", timeZone: "UTC" })}
            </span>
            <button type="button" class="icon-button" aria-label={f(p.nextMonth, { label: props.label })} onClick={() => step(1)}>
              <ChevronRightIcon size={16} />
            </button>
          </div>
          <div class="month-grid-days" role="group">
            {weekdays.map((name) => (
              <span class="month-grid-weekday" key={name} aria-hidden="true">
                {name}
              </span>
            ))}
            {Array.from({ length: leading }, (_, i) => (
              <span key={`blank-${i}`} />
            ))}
            {Array.from({ length: daysInMonth }, (_, i) => {
              const day = { year, month, day: i + 1 };
              const pressed = chosen !== undefined && dayText(chosen) === dayText(day);
              return (
                <button
                  type="button"
                  key={i}
                  class={pressed ? "month-grid-day chosen" : "month-grid-day"}
                  aria-pressed={pressed}
                  aria-label={`${props.label}: ${date(utcNoon(day), { dateStyle: "full", timeZone: "UTC" })}`}
                  onClick={() => pick(day)}
                >
                  {i + 1}
                </button>
              );
            })}
          </div>
        </div>
      ) : null}
    </div>
  );
}

function monthOf(day: Day | undefined): { year: number; month: number } {
  if (day) return { year: day.year, month: day.month };
  const now = new Date();
  return { year: now.getFullYear(), month: now.getMonth() };
}
