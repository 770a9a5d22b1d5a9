// The accessor of one IndexedDB object store (key path "id"): one shared connection per store,
// opened on first use, forgotten when it closes or another page asks for a version change, and one
// reconnect when a transaction finds the connection closing. A write that has not settled within
// its ceiling fails with the store's request error, so that no caller waits on it for ever.

export interface LocalObjectStoreConfig {
  databaseName: string;
  storeName: string;
  version: number;
  openError: string;
  requestError: string;
  abortError: string;
}

export type StoreMode = "readonly" | "readwrite";

/** The longest a write (with the opening it may wait for) is waited for. */
export const WRITE_CEILING_MS = 10_000;

export interface LocalObjectStore {
  runRequest<T>(mode: StoreMode, request: (store: IDBObjectStore) => IDBRequest<T>): Promise<T>;
}

function failure(error: unknown, fallback: string): unknown {
  return error ?? new Error(fallback);
}

export function createLocalObjectStore(
  config: LocalObjectStoreConfig,
  factory?: () => IDBFactory,
  writeCeilingMs: number = WRITE_CEILING_MS,
): LocalObjectStore {
  let connection: Promise<IDBDatabase> | null = null;

  const indexedDb = (): IDBFactory => {
    const found = factory ? factory() : globalThis.indexedDB;
    if (!found) throw new Error(config.openError);
    return found;
  };

  const open = (): Promise<IDBDatabase> => {
    if (connection) return connection;
    const pending = new Promise<IDBDatabase>((resolve, reject) => {
      let request: IDBOpenDBRequest;
      try {
        request = indexedDb().open(config.databaseName, config.version);
      } catch (error) {
        reject(failure(error, config.openError));
        return;
      }
      request.onupgradeneeded = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains(config.storeName)) db.createObjectStore(config.storeName, { keyPath: "id" });
      };
      request.onsuccess = () => {
        const db = request.result;
        const forget = () => {
          if (connection === pending) connection = null;
        };
        db.onversionchange = () => {
          forget();
          db.close();
        };
        db.onclose = forget;
        resolve(db);
      };
      request.onerror = () => reject(failure(request.error, config.openError));
      request.onblocked = () => {};
    });
    connection = pending;
    pending.catch(() => {
      if (connection === pending) connection = null;
    });
    return pending;
  };

  const once = async <T>(mode: StoreMode, request: (store: IDBObjectStore) => IDBRequest<T>): Promise<{ db: Promise<IDBDatabase>; result: T }> => {
    const db = open();
    const database = await db;
    const result = await new Promise<T>((resolve, reject) => {
      let tx: IDBTransaction;
      let req: IDBRequest<T>;
      try {
        tx = database.transaction(config.storeName, mode);
        req = request(tx.objectStore(config.storeName));
      } catch (error) {
        reject(error);
        return;
      }
      let settled = false;
      req.onerror = (event) => {
        if (settled) return;
        settled = true;
        event.preventDefault();
        reject(failure(req.error, config.requestError));
      };
      tx.oncomplete = () => {
        if (settled) return;
        settled = true;
        resolve(req.result);
      };
      tx.onabort = () => {
        if (settled) return;
        settled = true;
        reject(failure(tx.error, config.abortError));
      };
    });
    return { db, result };
  };

  const run = async <T>(mode: StoreMode, request: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> => {
    const used = connection ?? open();
    try {
      return (await once(mode, request)).result;
    } catch (error) {
      if (!(error instanceof DOMException) || error.name !== "InvalidStateError") throw error;
      // The connection was closing: open a fresh one (unless someone already did) and try once more.
      if (connection === used) connection = null;
      return (await once(mode, request)).result;
    }
  };

  return {
    runRequest(mode, request) {
      const running = run(mode, request);
      if (mode !== "readwrite") return running;
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(config.requestError)), writeCeilingMs);
        running.then(
          (value) => {
            clearTimeout(timer);
            resolve(value);
          },
          (error: unknown) => {
            clearTimeout(timer);
            reject(error);
          },
        );
      });
    },
  };
}
