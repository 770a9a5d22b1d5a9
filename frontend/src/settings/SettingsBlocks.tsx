// The building blocks of every settings panel: a section with its title, a group of rows with an
// optional footer, one row (text on the left, its control on the right or under it) and a switch.
import type { ComponentChildren } from "preact";

export function SettingsSection(props: { id?: string; title: string; class?: string; children?: ComponentChildren }) {
  return (
    <section
      id={props.id}
      class={props.class ? `settings-section ${props.class}` : "settings-section"}
      tabIndex={props.id ? -1 : undefined}
      aria-label={props.title}
    >
      <h2 class="settings-section-title">{props.title}</h2>
      {props.children}
    </section>
  );
}

export function SettingsGroup(props: { footer?: ComponentChildren; class?: string; children?: ComponentChildren }) {
  return (
    <div class={props.class ? `settings-group ${props.class}` : "settings-group"}>
      {props.children}
      {props.footer ? <div class="settings-group-footer">{props.footer}</div> : null}
    </div>
  );
}

export interface SettingsRowProps {
  label: ComponentChildren;
  description?: ComponentChildren;
  /** The control goes under the text instead of beside it. */
  stack?: boolean;
  control?: ComponentChildren;
  /** Content under the whole row (a recorder's error, fine print). */
  body?: ComponentChildren;
  class?: string;
}

export function SettingsRow(props: SettingsRowProps) {
  const classes = ["settings-row", props.stack ? "stack" : "", props.class ?? ""].filter(Boolean).join(" ");
  return (
    <div class={classes}>
      <div class="settings-row-text">
        <div class="settings-row-label">{props.label}</div>
        {props.description ? <div class="settings-row-description">{props.description}</div> : null}
      </div>
      {props.control ? <div class="settings-row-control">{props.control}</div> : null}
      {props.body ? <div class="settings-row-body">{props.body}</div> : null}
    </div>
  );
}

export function ToggleSwitch(props: { checked: boolean; label: string; disabled?: boolean; onChange(next: boolean): void }) {
  return (
    <button
      type="button"
      role="switch"
      class={props.checked ? "toggle on" : "toggle"}
      aria-checked={props.checked ? "true" : "false"}
      aria-label={props.label}
      disabled={props.disabled}
      onClick={() => props.onChange(!props.checked)}
    />
  );
}
