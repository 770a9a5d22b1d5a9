// The one way the page turns a failure into text: a string as it is, else the failure's message
// (an Error's, or any object's string `message`, as the backend client's errors carry). Where none
// is found, or it is empty, the caller's fallback stands.
export function errorText(error: unknown, fallback = ""): string {
  if (typeof error === "string") return error !== "" ? error : fallback;
  const message = typeof error === "object" && error !== null ? (error as { message?: unknown }).message : undefined;
  return typeof message === "string" && message !== "" ? message : fallback;
}
