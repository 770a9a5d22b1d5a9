// Starts the fake backend (and, with --stt, the fake speech-to-text service wired to it) for tests
// in another process. Prints one JSON line on stdout, {"url", "anonKey", "caFile", "sttUrl"}, then
// serves until SIGTERM/SIGINT, or until stdin ends when --stdin is given.
//   node cli.js [--tls] [--ca-dir DIR] [--stt] [--stt-port N] [--tus-relative] [--port N] [--anon-key K] [--stdin]
import { createFakeStt, type FakeStt } from '../fake-stt/server.js';
import { createFakeBackend } from './server.js';
import { createTestCa } from './test-ca.js';

const args = process.argv.slice(2);
const flag = (name: string) => args.includes(name);
const value = (name: string) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};

let stt: FakeStt | null = null;
if (flag('--stt')) stt = await createFakeStt({ port: value('--stt-port') ? Number(value('--stt-port')) : undefined });
const caDir = value('--ca-dir');
const backend = await createFakeBackend({
  tls: caDir ? createTestCa(caDir) : flag('--tls'),
  port: value('--port') ? Number(value('--port')) : undefined,
  anonKey: value('--anon-key'),
  tusRelativeLocation: flag('--tus-relative'),
  issueSttKey: stt ? () => stt!.issueKey() : undefined,
});
process.stdout.write(JSON.stringify({ url: backend.url, anonKey: backend.anonKey, caFile: backend.ca?.caFile ?? null, sttUrl: stt?.url ?? null }) + '\n');

let stopping = false;
const stop = async () => {
  if (stopping) return;
  stopping = true;
  await backend.close();
  await stt?.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
if (flag('--stdin')) {
  process.stdin.on('end', stop);
  process.stdin.on('close', stop);
  process.stdin.resume();
}
