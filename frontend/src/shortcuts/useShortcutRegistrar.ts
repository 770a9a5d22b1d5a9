// The main window's registrar as a hook: created once (or handed in by a shell that starts it
// earlier), started on mount, released on unmount, fed with the signed-in user, the onboarding state
// and the dictation controller. While the session is still being read (user undefined) the
// registrar keeps the inputs it was started with.
import { useEffect, useState } from "preact/hooks";
import { ShortcutRegistrar, type RegistrarView, type ShortcutController } from "./registrar";

export function useShortcutRegistrar(
  userId: string | null | undefined,
  onboardingFinished: boolean,
  controller: ShortcutController | null,
  existing?: ShortcutRegistrar,
): { registrar: ShortcutRegistrar; view: RegistrarView } {
  const [registrar] = useState(() => existing ?? new ShortcutRegistrar());
  const [view, setView] = useState<RegistrarView>(() => registrar.current());

  useEffect(() => {
    const unsubscribe = registrar.subscribe(setView);
    registrar.start();
    setView(registrar.current());
    return () => {
      unsubscribe();
      void registrar.stop();
    };
  }, [registrar]);

  useEffect(() => {
    if (userId !== undefined) registrar.setSession({ userId, onboardingFinished });
  }, [registrar, userId, onboardingFinished]);

  useEffect(() => {
    registrar.setController(controller);
  }, [registrar, controller]);

  return { registrar, view };
}
