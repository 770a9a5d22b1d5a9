// One IndexedDB database with a single object store keyed by "id": opened on first use, created or
// upgraded with its store, and one request per transaction that resolves once the transaction has
// completed. Failures carry the store's own texts when the engine gives no error object.

export interface LocalObjectStoreConfig {
  databaseName: string;
  storeName: string;
  version: number;
  openError: string;
  requestError: string;
  abortError: string;
}

export interface LocalObjectStore {
  runRequest<T>(mode: IDBTransactionMode, request: (store: IDBObjectStore) => IDBRequest<T>): Promise<T>;
}

function failure(error: DOMException | null | undefined, fallback: string): Error {
  return new Error(error?.message || fallback);
}

export function createLocalObjectStore(config: LocalObjectStoreConfig): LocalObjectStore {
  let opening: Promise<IDBDatabase> | undefined;
  const open = (): Promise<IDBDatabase> => {
    opening ??= new Promise<IDBDatabase>((resolve, reject) => {
      let request: IDBOpenDBRequest;
      try {
        request = indexedDB.open(config.databaseName, config.version);
      } catch {
        reject(new Error(config.openError));
        return;
      }
      request.onupgradeneeded = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains(config.storeName)) db.createObjectStore(config.storeName, { keyPath: "id" });
      };
      request.onsuccess = () => {
        const db = request.result;
        // another window's upgrade closes this connection; the next request opens a fresh one
        db.onversionchange = () => {
          db.close();
          opening = undefined;
        };
        resolve(db);
      };
      request.onerror = () => reject(failure(request.error, config.openError));
      request.onblocked = () => reject(new Error(config.openError));
    }).catch((error: unknown) => {
      opening = undefined;
      throw error;
    });
    return opening;
  };
  return {
    async runRequest<T>(mode: IDBTransactionMode, makeRequest: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
      const db = await open();
      return new Promise<T>((resolve, reject) => {
        let result: T;
        let tx: IDBTransaction;
        try {
          tx = db.transaction(config.storeName, mode);
          const request = makeRequest(tx.objectStore(config.storeName));
          request.onsuccess = () => {
            result = request.result;
          };
          request.onerror = () => reject(failure(request.error, config.requestError));
        } catch (error) {
          reject(error instanceof Error ? error : new Error(config.requestError));
          return;
        }
        tx.oncomplete = () => resolve(result);
        tx.onabort = () => reject(failure(tx.error, config.abortError));
        tx.onerror = () => reject(failure(tx.error, config.requestError));
      });
    },
  };
}
