// Several event registrations undone as one.
import type { UnlistenFn } from "../bridge/framework";

/** Registers listeners; the returned function undoes all of them, also those still being
 *  registered (undone as soon as they complete). `onAll` runs once every registration succeeded. */
export function registerAll(registrations: Promise<UnlistenFn>[], onAll?: () => void): UnlistenFn {
  let closed = false;
  let remaining = registrations.length;
  const added: UnlistenFn[] = [];
  for (const registration of registrations) {
    registration.then(
      (unlisten) => {
        if (closed) {
          unlisten();
          return;
        }
        added.push(unlisten);
        remaining -= 1;
        if (remaining === 0) onAll?.();
      },
      () => {
        remaining = -1; // incomplete: nothing announces it
      },
    );
  }
  return () => {
    closed = true;
    for (const unlisten of added.splice(0)) unlisten();
  };
}
