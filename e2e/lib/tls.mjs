// A certificate of its own for an HTTPS server of a test on loopback, which the program is then
// told to trust (a build with the test overrides reads it from TESSERIN_UPDATE_CA_FILE).
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const VALID_DAYS = 2;

/** Writes `tls.key` and `tls.pem` into `folder`; answers their paths and what an HTTPS server takes. */
export function selfSignedCertificate(folder) {
  const keyPath = join(folder, 'tls.key');
  const certPath = join(folder, 'tls.pem');
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'ec',
      '-pkeyopt',
      'ec_paramgen_curve:prime256v1',
      '-nodes',
      '-keyout',
      keyPath,
      '-out',
      certPath,
      '-days',
      String(VALID_DAYS),
      '-subj',
      '/CN=localhost',
      '-addext',
      'subjectAltName=IP:127.0.0.1,DNS:localhost',
    ],
    { stdio: 'ignore' },
  );
  return { keyPath, certPath, key: readFileSync(keyPath), cert: readFileSync(certPath) };
}
