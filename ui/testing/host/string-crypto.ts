// The string-encryption format of the `misc` plugin (AES-256-GCM under the SHA-256 of a pass phrase;
// Base64 of nonce, ciphertext and tag), for fake hosts that answer `encrypt_string`.
import { createCipheriv, createHash, randomBytes } from 'node:crypto';

/** The fake host's stand-in for the program's built-in pass phrase (33 printable characters). */
export const TEST_SECRET = 'dorrinkale-fake-host-pass-phrase!';

export function encryptForTest(plaintext: string, passPhrase: string): string {
  const nonce = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', createHash('sha256').update(passPhrase).digest(), nonce);
  const body = Buffer.concat([cipher.update(plaintext, 'utf8'), cipher.final()]);
  return Buffer.concat([nonce, body, cipher.getAuthTag()]).toString('base64');
}
