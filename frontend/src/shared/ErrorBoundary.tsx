// Keeps a failure in one part of the window inside that part: when rendering what it holds throws,
// it shows a short notice in the current language instead, logs the failure, and the rest of the
// window goes on working. A new `resetKey` (another view, another row) tries the part again.
import { Component, type ComponentChildren } from "preact";
import { useLocale } from "../i18n/LocaleProvider";

export interface ErrorBoundaryProps {
  /** Names the part in the console line. */
  name: string;
  resetKey?: unknown;
  /** Takes less room: for one row of a list. */
  compact?: boolean;
  children?: ComponentChildren;
}

function FailedPart({ compact }: { compact?: boolean }) {
  const { t } = useLocale();
  return (
    <p class={compact ? "error-message part-failed compact" : "error-message part-failed"} role="alert">
      {t.common.viewFailed}
    </p>
  );
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, { failed: boolean; key: unknown }> {
  override state = { failed: false, key: this.props.resetKey };

  static override getDerivedStateFromProps(props: ErrorBoundaryProps, state: { failed: boolean; key: unknown }) {
    return props.resetKey === state.key ? null : { failed: false, key: props.resetKey };
  }

  override componentDidCatch(error: unknown): void {
    console.error(`[Parlune] ${this.props.name} could not be shown:`, error);
    this.setState({ failed: true });
  }

  override render() {
    return this.state.failed ? <FailedPart compact={this.props.compact} /> : this.props.children;
  }
}
