// The views of app/laterViews.ts as components that load their module when first rendered. Each
// sits in a boundary of its own that shows nothing until the module is there, so the rest of the
// window stays as it is meanwhile; a module that cannot be loaded leaves that view empty.
import type { ComponentProps, ComponentType, FunctionComponent } from "preact";
import { Suspense, lazy } from "preact/compat";

type Later = typeof import("./laterViews");

let loading: Promise<Later> | undefined;
/** Loads the views' module (once); the views load it themselves when first shown. */
export const loadLaterViews = (): Promise<Later> => (loading ??= import("./laterViews"));

function onDemand<K extends keyof Later>(name: K): FunctionComponent<ComponentProps<Later[K]>> {
  const Loaded = lazy(() => loadLaterViews().then((module) => ({ default: module[name] as unknown as ComponentType<ComponentProps<Later[K]>> })));
  const OnDemand: FunctionComponent<ComponentProps<Later[K]>> = (props) => (
    <Suspense fallback={null}>
      <Loaded {...props} />
    </Suspense>
  );
  OnDemand.displayName = `OnDemand(${name})`;
  return OnDemand;
}

export const SignInScreen = onDemand("SignInScreen");
export const ShellOnboarding = onDemand("ShellOnboarding");
export const LibraryView = onDemand("LibraryView");
export const SettingsPage = onDemand("SettingsPage");
export const FeedbackBoard = onDemand("FeedbackBoard");
export const CaptureMeetingPanels = onDemand("CaptureMeetingPanels");
export const ReleaseNotesDialog = onDemand("ReleaseNotesDialog");
