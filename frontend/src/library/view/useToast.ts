// The short notice over the library: "Copied" and failures, gone after a moment.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import type { UiTextTable } from "../../i18n/locale";

export const TOAST_MS = 1_800;

export type Text = (t: UiTextTable) => string;

export interface Toast {
  text: Text;
  key: string;
  error: boolean;
}

export type ShowToast = (text: Text, key: string, error?: boolean) => void;

export function useToast(): { toast: Toast | null; showToast: ShowToast } {
  const [toast, setToast] = useState<Toast | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const showToast = useCallback((text: Text, key: string, error = false) => {
    clearTimeout(toastTimer.current);
    setToast({ text, key, error });
    toastTimer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  useEffect(() => () => clearTimeout(toastTimer.current), []);
  return { toast, showToast };
}
