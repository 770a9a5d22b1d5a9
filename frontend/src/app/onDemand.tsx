// The views of app/laterViews.ts as components that load their module when first rendered. Each
// sits in a boundary of its own that shows nothing until the module is there, so the rest of the
// window stays as it is meanwhile; a module that cannot be loaded leaves that view empty.
import type { ComponentType, FunctionComponent } from "preact";
import { Suspense, lazy } from "preact/compat";

type Later = typeof import("./laterViews");

let loading: Promise<Later> | undefined;
/** Loads the views' module (once); the views load it themselves when first shown. */
export const loadLaterViews = (): Promise<Later> => (loading ??= import("./laterViews"));

// Generic in the view's own props rather than in its name: relating `ComponentProps<Later[K]>` for
// every name to the boundary's props took the type check minutes.
function onDemand<P>(name: string, pick: (views: Later) => ComponentType<P>): FunctionComponent<P> {
  const Loaded = lazy(() => loadLaterViews().then((module) => ({ default: pick(module) })));
  const OnDemand: FunctionComponent<P> = (props) => (
    <Suspense fallback={null}>
      <Loaded {...props} />
    </Suspense>
  );
  OnDemand.displayName = `OnDemand(${name})`;
  return OnDemand;
}

export const SignInScreen = onDemand("SignInScreen", (views) => views.SignInScreen);
export const ShellOnboarding = onDemand("ShellOnboarding", (views) => views.ShellOnboarding);
export const LibraryView = onDemand("LibraryView", (views) => views.LibraryView);
export const SettingsPage = onDemand("SettingsPage", (views) => views.SettingsPage);
export const FeedbackBoard = onDemand("FeedbackBoard", (views) => views.FeedbackBoard);
export const CaptureMeetingPanels = onDemand("CaptureMeetingPanels", (views) => views.CaptureMeetingPanels);
export const ReleaseNotesDialog = onDemand("ReleaseNotesDialog", (views) => views.ReleaseNotesDialog);
