// The quick dictations: the listed and the shown (searched) items, the one open in its dialog, and
// copying, deleting and editing one. The texts are lower-cased for the search once per list, and
// the actions keep their identity across renders so that the rows need not render again.
import { useCallback, useMemo, useRef, useState } from "preact/hooks";
import { translateErrorMessage } from "../../errors/translate";
import type { UiTextTable } from "../../i18n/locale";
import type { QuickDictation } from "../../history/quickDictations";
import type { LibrarySnapshot } from "../data/rows";
import { copyText } from "../../platform/bridge";
import { filterQuickItems, quickItems, searchableItems, type QuickItem } from "./items";
import type { ShowToast } from "./useToast";
import { messageOf } from "./useOpenTranscript";

export interface QuickDictationSource {
  localList: readonly QuickDictation[];
  snapshot: LibrarySnapshot | null;
  onDeleteLocal(id: string): Promise<void>;
  onEditLocal(id: string, text: string): Promise<void>;
}

export function useQuickDictations(props: QuickDictationSource, search: string, tag: string, t: UiTextTable, showToast: ShowToast) {
  const { snapshot } = props;
  const [openQuick, setOpenQuick] = useState<QuickItem | null>(null);
  const items = useMemo(() => quickItems(props.localList, snapshot), [props.localList, snapshot]);
  const searchable = useMemo(() => searchableItems(items, tag), [items, tag]);
  const shownItems = useMemo(() => filterQuickItems(searchable, search, tag), [searchable, search, tag]);
  const latest = useRef({ props, t });
  latest.current = { props, t };

  const copyQuick = useCallback(
    async (item: QuickItem) => {
      try {
        await copyText(item.text);
        showToast((x) => x.common.copied, `quick:${item.id}`);
      } catch {
        showToast((x) => x.library.copyFailed, `quick:${item.id}`, true);
      }
    },
    [showToast],
  );

  const deleteLocal = useCallback(
    async (item: QuickItem) => {
      const { props: now, t: texts } = latest.current;
      if (!item.local || !window.confirm(texts.library.deleteConfirm)) return;
      try {
        await now.onDeleteLocal(item.id);
        setOpenQuick((open) => (open?.id === item.id ? null : open));
      } catch (error) {
        // the entry stays listed; the reason is shown
        const text = messageOf(error);
        showToast((x) => translateErrorMessage(text, x), `delete:${item.id}`, true);
      }
    },
    [showToast],
  );

  const editLocal = useCallback(async (item: QuickItem, text: string) => {
    await latest.current.props.onEditLocal(item.id, text);
    setOpenQuick((open) => (open?.id === item.id ? { ...open, text: text.trim(), editedAt: new Date().toISOString() } : open));
  }, []);

  return { items, shownItems, openQuick, setOpenQuick, copyQuick, deleteLocal, editLocal };
}
