// node make-test-ca.js DIR: makes the test CA and server certificate in DIR (kept when present)
// and prints the CA file's path.
import { createTestCa } from './test-ca.js';

const dir = process.argv[2];
if (!dir) {
  console.error('usage: make-test-ca.js DIR');
  process.exit(2);
}
console.log(createTestCa(dir).caFile);
