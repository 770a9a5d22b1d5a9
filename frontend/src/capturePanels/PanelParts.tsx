// Pieces the capture view's panels share: the panel's heading and its one error line, translated.
import type { ComponentChildren } from "preact";
import { useLocale } from "../i18n/LocaleProvider";
import { translateErrorMessage } from "../errors/translate";

export function PanelHeading(props: { title: string; body: string; children?: ComponentChildren }) {
  return (
    <div class="panel-heading">
      {props.children}
      <h3>{props.title}</h3>
      <p>{props.body}</p>
    </div>
  );
}

/** The panel's error as received, shown in the current language (nothing when empty). */
export function PanelError(props: { text: string }) {
  const { t } = useLocale();
  return props.text ? (
    <p class="inline-alert" role="alert">
      {translateErrorMessage(props.text, t)}
    </p>
  ) : null;
}

/** A row's icon button, its tooltip `title` and its name `label`. */
export function IconAction(props: { title: string; label: string; disabled?: boolean; onClick(event: MouseEvent): void; children: ComponentChildren }) {
  return (
    <button type="button" class="library-action" title={props.title} aria-label={props.label} disabled={props.disabled} onClick={props.onClick}>
      {props.children}
    </button>
  );
}
