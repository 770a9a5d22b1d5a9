// Move mode: a drag handle that starts a native window drag, and the button that ends moving.
import { useLocale } from "../i18n/LocaleProvider";
import { CheckIcon, MoveIcon } from "../shared/icons";

export function MoveBar(props: { onDragStart(): void; onFinish(): void }) {
  const { t } = useLocale();
  return (
    <div class="overlay-move-bar">
      <button
        type="button"
        aria-label={t.overlay.drag}
        onPointerDown={(event: PointerEvent) => {
          if (event.button === 0) props.onDragStart();
        }}
      >
        <MoveIcon size={16} />
        <span>{t.overlay.dragToMove}</span>
      </button>
      <button type="button" aria-label={t.overlay.finishMoving} onClick={props.onFinish}>
        <CheckIcon size={16} />
      </button>
    </div>
  );
}
