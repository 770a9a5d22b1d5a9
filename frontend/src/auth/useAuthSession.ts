// The main window's AuthSession as a hook: state, the three ways in, and sign-out.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import type { Session } from "@supabase/supabase-js";
import { backendClient, type BackendClient } from "../backend/client";
import { isDesktopApp } from "../bridge/client";
import { appVersion } from "../bridge/framework";
import { recordSignupAttribution } from "./attribution";
import { sendMagicLink, signInWithProvider, signOut, startAuthSession, type AuthState } from "./session";
import { pageStorage } from "../shared/storage";

export interface AuthSession extends AuthState {
  setError(text: string): void;
  signInWithGoogle(): Promise<void>;
  signInWithApple(): Promise<void>;
  sendMagicLink(email: string): Promise<void>;
  signOut(): Promise<void>;
}

function attributionEnvironment() {
  return {
    isDesktop: isDesktopApp,
    storage: pageStorage,
    now: () => Date.now(),
    appVersion,
    locale: () => (typeof navigator.language === "string" ? navigator.language : ""),
  };
}

export function useAuthSession(client: BackendClient = backendClient()): AuthSession {
  const [state, setState] = useState<AuthState>({ session: null, loading: true, error: "" });
  const control = useRef<ReturnType<typeof startAuthSession> | undefined>(undefined);

  useEffect(() => {
    const started = startAuthSession(client, setState);
    control.current = started;
    return () => {
      started.stop();
      if (control.current === started) control.current = undefined;
    };
  }, [client]);

  const userSession: Session | null = state.session;
  useEffect(() => {
    if (userSession) void recordSignupAttribution(client, userSession, attributionEnvironment());
  }, [client, userSession]);

  const setError = useCallback((text: string) => control.current?.setError(text), []);
  return {
    ...state,
    setError,
    signInWithGoogle: () => {
      setError("");
      return signInWithProvider(client, "google");
    },
    signInWithApple: () => {
      setError("");
      return signInWithProvider(client, "apple");
    },
    sendMagicLink: (email: string) => {
      setError("");
      return sendMagicLink(client, email);
    },
    signOut: () => signOut(client),
  };
}
