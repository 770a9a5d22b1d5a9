// A certificate authority made on the spot with openssl, and one server certificate it signs for
// localhost and 127.0.0.1. Nothing is added to the system store: a client trusts it by being given
// ca.pem (curl's CAINFO, Node's NODE_EXTRA_CA_CERTS, the `ca` option of https).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export interface TestCa {
  dir: string;
  caFile: string;
  certFile: string;
  keyFile: string;
  ca: string;
  cert: string;
  key: string;
}

function load(dir: string): TestCa {
  const caFile = path.join(dir, 'ca.pem');
  const certFile = path.join(dir, 'server.pem');
  const keyFile = path.join(dir, 'server.key');
  return {
    dir, caFile, certFile, keyFile,
    ca: fs.readFileSync(caFile, 'utf8'),
    cert: fs.readFileSync(certFile, 'utf8'),
    key: fs.readFileSync(keyFile, 'utf8'),
  };
}

function complete(dir: string): boolean {
  return ['ca.pem', 'server.pem', 'server.key'].every((f) => fs.existsSync(path.join(dir, f)));
}

/** Makes a CA and a server certificate in `dir` (a new temporary folder when absent); reuses a
 *  complete set already there. */
export function createTestCa(dir?: string): TestCa {
  const target = dir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'parlune-ca-'));
  fs.mkdirSync(target, { recursive: true });
  if (complete(target)) return load(target);
  const run = (args: string[]) => execFileSync('openssl', args, { cwd: target, stdio: ['ignore', 'ignore', 'pipe'] });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run(['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '3', '-subj', '/CN=Parlune test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run(['req', ...ec, '-keyout', 'server.key.tmp', '-out', 'server.csr', '-subj', '/CN=localhost']);
  fs.writeFileSync(path.join(target, 'server.ext'),
    'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.pem', '-days', '3', '-extfile', 'server.ext']);
  fs.renameSync(path.join(target, 'server.key.tmp'), path.join(target, 'server.key'));
  return load(target);
}

/** The CA named by PARLUNE_TEST_CA_DIR (made there when missing), else a new one. */
export function testCaFromEnv(): TestCa {
  return createTestCa(process.env.PARLUNE_TEST_CA_DIR || undefined);
}
