// A fake backend for one test file, with the page's real client signed in to it.
import { afterAll, beforeAll } from "vitest";
import { createFakeBackend, type FakeBackend } from "../../../tools/fake-backend/server";
import { createBackendClient, setBackendClient, type BackendClient } from "../../src/backend/client";

export interface SignedInBackend {
  backend: FakeBackend;
  client: BackendClient;
  /** A new user, signed in; answers the user's id. */
  signInNewUser(): Promise<string>;
}

/** Starts the fake before the file's tests and stops it after them. */
export function useSignedInBackend(): SignedInBackend {
  const handle = {} as SignedInBackend;
  beforeAll(async () => {
    handle.backend = await createFakeBackend({});
    handle.client = createBackendClient({ backendUrl: handle.backend.url, anonKey: handle.backend.anonKey, speechUrl: "" }, { storage: localStorage });
    setBackendClient(handle.client);
  });
  afterAll(async () => {
    setBackendClient(undefined);
    await handle.backend.close();
  });
  handle.signInNewUser = async () => {
    const { user, session } = handle.backend.createUser({});
    await handle.client.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
    return user.id as string;
  };
  return handle;
}
