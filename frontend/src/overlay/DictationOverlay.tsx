// Interface of the overlay window: the floating pill with the state the main window sends, the
// quick-action menu, the audio pickers, move mode and the companion notice card. The window never
// takes the keyboard focus, so everything here works by pointer alone.
import { CompanionNoticeCard } from "../shared/CompanionNoticeCard";
import { MoveBar } from "./MoveBar";
import { OverlayPill } from "./OverlayPill";
import { QuickActionsMenu } from "./QuickActionsMenu";
import { useOverlayPage } from "./useOverlayPage";

export default function DictationOverlay() {
  const page = useOverlayPage();
  let body;
  if (page.moving) body = <MoveBar onDragStart={page.startDragging} onFinish={page.finishMoving} />;
  else if (page.menuOpen) body = <QuickActionsMenu page={page} />;
  else {
    body = (
      <OverlayPill
        state={page.state}
        preferences={page.preferences}
        onClick={page.onPillClick}
        onContextMenu={page.openMenu}
        onHideRecording={() => page.sendAction("hide-recording-overlay")}
      />
    );
  }
  return (
    <div class="companion-stack" ref={page.stack} onContextMenu={(event: MouseEvent) => event.preventDefault()}>
      {page.notice ? <CompanionNoticeCard notice={page.notice} onResponse={page.respond} /> : null}
      {body}
    </div>
  );
}
