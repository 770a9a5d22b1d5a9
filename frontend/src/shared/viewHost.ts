// What a part of the window knows about the view that holds it: whether that view shows now, and
// whether it stays mounted while other views show (so that its drafts survive a switch). Parts
// that listen on the whole window (dialog focus, editor keys, a player's Space) stay still while
// their view is hidden.
import { createContext } from "preact";
import { useContext } from "preact/hooks";

export interface ViewHost {
  shown: boolean;
  /** Stays mounted while hidden. */
  kept: boolean;
}

export const ViewHostContext = createContext<ViewHost>({ shown: true, kept: false });

export function useViewHost(): ViewHost {
  return useContext(ViewHostContext);
}

/** Whether `element` is in a part of the page that shows now. A key listener asks this when the key
 *  arrives: the effect that unbinds it after a view switch may run a few frames later. */
export function showsNow(element: Element | null): boolean {
  return !!element && element.isConnected && !element.closest("[hidden], [inert]");
}
