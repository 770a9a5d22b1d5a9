// Stands where the onboarding flow will be: it says plainly that the setup steps are not in this
// build and lets the user go on to the application, which finishes onboarding as the flow would.
export const ONBOARDING_PLACEHOLDER_TEXT = "The guided setup is not part of this build yet.";
export const ONBOARDING_PLACEHOLDER_ACTION = "Continue to Parlune";

export function OnboardingPlaceholder(props: { onComplete(): void }) {
  return (
    <div class="onboarding-shell">
      <section class="onboarding-card">
        <p>{ONBOARDING_PLACEHOLDER_TEXT}</p>
        <button type="button" class="primary-button" onClick={() => props.onComplete()}>
          {ONBOARDING_PLACEHOLDER_ACTION}
        </button>
      </section>
    </div>
  );
}
